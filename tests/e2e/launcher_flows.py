#!/usr/bin/python3
"""The launcher of the demo configuration driven as a player drives it, against a running demo host.

Run on a display of its own inside a D-Bus session of its own (ctest does both):

    launcher_flows.py --launcher L --host H --host-root DIR --port N --game-exe FILE \
                      --node NODE --texts ui/src/texts.js --out DIR

The page is found through the accessibility tree the web view publishes on the session's bus (every
element by its HTML id, its state and its text, with its place on the screen); it is driven with the
pointer and the keyboard of the X server (xdotool). Outcomes are read from outside: files in the game
folder, the bytes of Option.ini, processes and windows. Every wait is on a condition with a time limit.
Screenshots of each main state go to OUT/shots. Whatever happens, every process started here is ended.
"""
import argparse
import hashlib
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import traceback

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

LIMIT = 60.0  # seconds for any one condition
# the whole run ends well within the test's own time limit, so the clean-up always runs
DEADLINE = time.monotonic() + 240.0


class Failure(Exception):
    pass


def wait_for(what, probe, limit=LIMIT):
    """Polls probe until it answers something true; its answer, or Failure after limit seconds."""
    end = min(time.monotonic() + limit, DEADLINE)
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > end:
            raise Failure(f'timed out waiting for {what}')
        time.sleep(0.05)


# -- processes -------------------------------------------------------------------------------------

class Processes:
    """Every process started here, each in a process group of its own, ended on close()."""

    def __init__(self):
        self.started = []

    def start(self, args, **options):
        process = subprocess.Popen(args, start_new_session=True, **options)
        self.started.append(process)
        return process

    def close(self, folder=None):
        for process in reversed(self.started):
            end_group(process)
        # a game started from the folder, whatever group it put itself in
        if folder:
            for pid in started_from(folder):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def end_group(process, grace=10.0):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    # what the group left behind (web processes of the launcher, the game) goes too
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        pass


def started_from(folder):
    prefix = os.path.realpath(folder) + os.sep
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                if os.readlink(f'/proc/{entry}/exe').startswith(prefix):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def group_members(pgid):
    members = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != 'Z':
            members.append(int(entry))
    return members


def command_line(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as file:
            return f'{pid} ' + file.read().replace(b'\0', b' ').decode(errors='replace').strip()
    except OSError:
        return str(pid)


# -- the page through the accessibility tree --------------------------------------------------------

def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_name() == name:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def walk(node, visit, depth=0):
    if node is None or depth > 60:
        return None
    try:
        found = visit(node)
        if found is not None:
            return found
        count = node.get_child_count()
    except (gi.repository.GLib.Error, AttributeError, TypeError):
        return None
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except (gi.repository.GLib.Error, AttributeError, TypeError):
            continue
        found = walk(child, visit, depth + 1)
        if found is not None:
            return found
    return None


def states(node):
    found = node.get_state_set()
    return {state.value_nick for state in found.get_states()} if found is not None else set()


def text_of(node):
    name = node.get_name() or ''
    if name:
        return name
    try:
        return Atspi.Text.get_text(node, 0, -1) or ''
    except (gi.repository.GLib.Error, TypeError, NotImplementedError):
        return ''


class Page:
    """The launcher's page as the accessibility tree shows it."""

    def __init__(self, app_name):
        self.app_name = app_name

    def root(self):
        app = application(self.app_name)
        if app is not None:
            app.clear_cache()
        return app

    def find(self, match):
        """The first showing element for which match(node) holds, or None."""
        def visit(node):
            try:
                if 'showing' in states(node) and match(node):
                    return node
            except (gi.repository.GLib.Error, AttributeError, TypeError):
                pass  # an element that went away while the tree was read
            return None
        return walk(self.root(), visit)

    def by_id(self, element_id):
        return self.find(lambda node: (node.get_attributes() or {}).get('id') == element_id)

    def button(self, label):
        return self.find(lambda node: node.get_role_name() == 'push button' and text_of(node).startswith(label))

    def text(self, element_id):
        node = self.by_id(element_id)
        return text_of(node) if node is not None else None

    def stats(self, begins):
        """The statistics line under the status that begins so (its spans carry no id of their own)."""
        node = self.find(lambda node: node.get_role_name() == 'paragraph' and text_of(node).startswith(begins))
        return ' '.join(text_of(node).split()) if node is not None else None

    def enabled(self, element_id):
        node = self.by_id(element_id)
        return node is not None and 'sensitive' in states(node)


def centre(node):
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def click_at(x, y):
    subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True)


def click(node, what):
    if node is None:
        raise Failure(f'{what} is not on the screen')
    click_at(*centre(node))


def key(name):
    subprocess.run(['xdotool', 'key', name], check=True)


def windows_named(name):
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', name], capture_output=True, text=True)
    return [int(line) for line in found.stdout.split()]


# -- the run --------------------------------------------------------------------------------------

def sha256(path):
    with open(path, 'rb') as file:
        return hashlib.sha256(file.read()).hexdigest()


def client_files(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def main():
    # ctest's time limit ends the run with SIGTERM: the clean-up below still runs
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser()
    for name in ('--launcher', '--host', '--host-root', '--port', '--texts', '--node', '--out', '--game-exe'):
        parser.add_argument(name, required=True)
    parser.add_argument('--rate', default='20000')  # bytes a second per connection: the install lasts some 35 s
    options = parser.parse_args()
    # The page's own texts in the language a fresh profile shows (the first).
    table = subprocess.run([options.node, '--input-type=module', '-e',
                            'const t = await import(process.argv[1]);'
                            'console.log(JSON.stringify(Object.fromEntries(t.text_keys().map((k) => [k, t.text(k, 0)]))));',
                            'file://' + os.path.abspath(options.texts)], capture_output=True, text=True, check=True)
    texts = json.loads(table.stdout)

    out = os.path.abspath(options.out)
    shutil.rmtree(out, ignore_errors=True)
    shots = os.path.join(out, 'shots')
    home = os.path.join(out, 'home')
    for folder in (shots, home, os.path.join(out, 'tmp'), os.path.join(out, 'run'), os.path.join(out, 'program')):
        os.makedirs(folder, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, '.local/share'),
               XDG_CONFIG_HOME=os.path.join(home, '.config'), XDG_CACHE_HOME=os.path.join(home, '.cache'),
               XDG_RUNTIME_DIR=os.path.join(out, 'run'), TMPDIR=os.path.join(out, 'tmp'), LANG='C.UTF-8')
    env.pop('NO_AT_BRIDGE', None)

    # The program's own folder decides the default game folder: <program folder>/Client.
    program = os.path.join(out, 'program', 'kestrova-drulk')
    try:
        os.link(options.launcher, program)
    except OSError:
        shutil.copy2(options.launcher, program)
    client = os.path.join(out, 'program', 'Client')

    timings = {}
    launcher = None
    processes = Processes()
    step = 'start'
    try:
        host = processes.start([options.host, '--root', options.host_root, '--port', options.port,
                                '--stop-with-parent', '1', '--rate', options.rate],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready, _, _ = select.select([host.stdout], [], [], 30)
        line = host.stdout.readline() if ready else ''
        if 'serving' not in line:
            raise Failure(f'the demo host did not start: {line.strip() or "no answer"}')

        def shot(name):
            # Only for looking at: the web view paints a frame or two after the page has changed,
            # so the picture is taken a little later. No check depends on it.
            time.sleep(1.5)
            subprocess.run(['import', '-window', 'root', os.path.join(shots, f'{name}.png')], check=True)

        started_at = time.monotonic()
        launcher = processes.start([program], env=env, cwd=out,
                                   stdout=open(os.path.join(out, 'launcher.log'), 'w'), stderr=subprocess.STDOUT)
        page = Page('kestrova-drulk')

        def status_is(key):
            shown = page.text('status')
            return shown is not None and shown.startswith(texts[key])

        def wait_status(*keys, limit=LIMIT):
            words = ' or '.join(f'"{texts[key]}"' for key in keys)
            try:
                wait_for(f'the status {words}', lambda: any(status_is(key) for key in keys), limit)
            except Failure:
                raise Failure(f'timed out waiting for the status {words}; it reads "{page.text("status")}"')

        step = 'reveal'
        wait_for('the launcher window', lambda: windows_named('^Kestrova Drulk$'))
        shot('1-launch')
        # the main screen is revealed when the footer's action is there; fresh folder: Install
        wait_for('the Install button', lambda: page.enabled('action') and page.text('action') == texts['install'])
        timings['reveal'] = time.monotonic() - started_at
        if not status_is('freshInstall'):
            raise Failure(f'a fresh folder does not read "{texts["freshInstall"]}": "{page.text("status")}"')
        shot('2-main')

        step = 'install'
        click(page.by_id('action'), 'Install')
        confirm = wait_for('the plan to confirm', lambda: page.by_id('confirmPatch'))
        if not page.text('what').startswith(texts['missing']):
            raise Failure(f'the plan reads "{page.text("what")}"')
        shot('3-confirm')
        install_at = time.monotonic()
        click(confirm, 'the plan\'s Install')

        step = 'pause'
        # paused as soon as the download shows, so that a busy machine cannot let it end first
        wait_status('download')
        wait_for('Pause', lambda: page.enabled('action') and page.text('action') == texts['pause'])
        click(page.by_id('action'), 'Pause')
        wait_status('paused')
        wait_for('Resume', lambda: page.text('action') == texts['resume'])
        shot('4-paused')
        click(page.by_id('action'), 'Resume')
        wait_status('download')
        shot('5-installing')

        step = 'ready after install'
        wait_status('installed', 'ready', limit=120)
        timings['install'] = time.monotonic() - install_at
        wait_for('Play', lambda: page.enabled('action') and page.text('action') == texts['play'])
        shot('6-ready')
        with open(options.game_exe, 'rb') as file:
            game_exe = file.read()
        with open(os.path.join(client, 'system', 'L2.exe'), 'rb') as file:
            if file.read() != game_exe:
                raise Failure('the installed system/L2.exe is not the released one')
        installed = client_files(client)
        if len(installed) < 72:
            raise Failure(f'only {len(installed)} files installed')

        step = 'break and repair'
        # a file the release keeps checked (base layer), broken in place with its size kept
        with open(os.path.join(options.host_root, 'updates', 'manifest.json'), encoding='utf-8') as file:
            target = next(entry for entry in json.load(file)['files'] if entry['layer'] == 'base')
        broken = os.path.join(client, *target['path'].split('/'))
        if sha256(broken) != target['sha256']:
            raise Failure(f'the installed {target["path"]} is not the released one')
        with open(broken, 'r+b') as file:
            head = file.read(16)
            file.seek(0)
            file.write(bytes(b ^ 0x5A for b in head))
        click(page.by_id('check'), 'Check')
        wait_status('idle')
        counts = page.stats(texts['missing'])
        if counts != f'{texts["missing"]} 0 · {texts["changed"]} 1':
            raise Failure(f'the check of one broken file reads "{counts}"')
        shot('7-broken')
        click(page.by_id('action'), 'Update')
        confirm = wait_for('the repair plan', lambda: page.by_id('confirmPatch'))
        if target['path'] not in (page.text('plan') or ''):
            raise Failure(f'the repair plan does not name {target["path"]}: "{page.text("plan")}"')
        click(confirm, 'the plan\'s Update')
        wait_for(f'the repaired {target["path"]}', lambda: sha256(broken) == target['sha256'], 30)
        wait_status('installed', 'ready')

        step = 'game option'
        option_ini = os.path.join(client, 'system', 'Option.ini')
        # The demo client's own settings file, as its initial layer ships it (CRLF lines, sections and keys
        # the launcher does not edit): the options page shows its values, and a change rewrites one value.
        with open(os.path.join(options.host_root, os.pardir, 'initial-list.json'), encoding='utf-8') as file:
            shipped = next(entry for entry in json.load(file) if entry['path'] == 'system/Option.ini')
        if sha256(option_ini) != shipped['sha256']:
            raise Failure('the installed system/Option.ini is not the released one')
        with open(option_ini, 'rb') as file:
            before = file.read()
        if b'StartupFullScreen=False\r\n' not in before:
            raise Failure('the released Option.ini does not start windowed')
        click(page.by_id('settings'), 'Settings')
        click(wait_for('the picture page', lambda: page.by_id('pref-picture')), 'the picture page')
        wait_for('the options form', lambda: page.by_id('StartupFullScreen'))
        shot('8-options')
        click(page.by_id('StartupFullScreen'), 'Full screen')
        click(page.by_id('saveGame'), 'Save')
        expected = before.replace(b'StartupFullScreen=False', b'StartupFullScreen=True', 1)

        def written():
            with open(option_ini, 'rb') as file:
                return file.read() == expected
        wait_for('Option.ini with StartupFullScreen=True and nothing else changed', written, 10)

        step = 'mod'
        click(page.by_id('pref-mods'), 'the mods page')
        wait_for('the first mod\'s Install', lambda: page.button(texts['install']))
        shot('9-mods')
        # the first mod of the host's catalog and the file it replaces
        with open(os.path.join(options.host_root, 'modules', 'kestrova-launcher', 'v1', 'mods'), encoding='utf-8') as file:
            first = json.loads(json.load(file)['packages'][0]['envelope']['payload'])['files'][0]
        music = os.path.join(client, *first['path'].split('/'))
        click(page.button(texts['install']), 'the first mod\'s Install')
        wait_for('the settings to close', lambda: page.by_id('pref-mods') is None, 10)
        wait_for(f'the mod\'s {first["path"]}', lambda: sha256(music) == first['sha256'], 30)
        wait_status('installed', 'ready')
        click(page.by_id('settings'), 'Settings')
        click(wait_for('the mods page', lambda: page.by_id('pref-mods')), 'the mods page')
        wait_for('the mod\'s Remove', lambda: page.button(texts['disableMod']))
        key('Escape')
        wait_for('the settings to close by Escape', lambda: page.by_id('pref-mods') is None, 10)

        step = 'play'
        click(page.by_id('action'), 'Play')
        wait_for('the demo game\'s window', lambda: windows_named('demo game'))
        game_at = time.monotonic()
        wait_status('running')
        if page.text('action') != texts['inGame'] or page.enabled('action'):
            raise Failure(f'the running game leaves the button "{page.text("action")}" enabled')
        shot('10-running')
        # a game that ends within 2 whole seconds counts as failed: leave after the third
        wait_for('the game to run 3 s', lambda: time.monotonic() - game_at > 3.2, 10)
        leave = wait_for('the game\'s Leave button', lambda: application_button('Leave the game'), 20)
        click(leave, 'Leave the game')
        wait_for('the game\'s window to go', lambda: not windows_named('demo game'), 20)
        wait_status('ready')
        wait_for('Play again', lambda: page.enabled('action'))
        shot('11-ready-again')

        step = 'close'
        click(page.by_id('close'), 'Close')
        try:
            code = launcher.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure('the launcher did not end after Close')
        if code != 0:
            raise Failure(f'the launcher ended with {code}')
        # its web processes end on their own once the launcher is gone
        try:
            wait_for('the launcher\'s other processes to end', lambda: not group_members(launcher.pid), 15)
        except Failure:
            raise Failure('the launcher left processes behind: ' + ', '.join(
                command_line(pid) for pid in group_members(launcher.pid)))
    except Exception as failure:  # noqa: BLE001 - every failure gets its picture and the log
        try:
            subprocess.run(['import', '-window', 'root', os.path.join(shots, f'failed-{step.replace(" ", "-")}.png')],
                           timeout=20)
        except (OSError, subprocess.SubprocessError):
            pass
        print(f'FAILED at {step}: {failure}', file=sys.stderr)
        if not isinstance(failure, Failure):
            traceback.print_exc()
        dump_tree(os.path.join(out, 'failed-tree.txt'))
        if launcher is not None:
            print('launcher processes: ' + '; '.join(command_line(pid) for pid in group_members(launcher.pid)), file=sys.stderr)
        log = os.path.join(out, 'launcher.log')
        if os.path.exists(log):
            with open(log, errors='replace') as file:
                sys.stderr.write(file.read()[-4000:])
        return 1
    finally:
        processes.close(client)
    with open(os.path.join(out, 'timings.json'), 'w') as file:
        json.dump({name: round(value, 2) for name, value in timings.items()}, file, indent=2)
    print('passed:', json.dumps({name: round(value, 2) for name, value in timings.items()}))
    return 0


def dump_tree(path):
    """The launcher's accessibility tree as text, to see what the page showed when a step failed."""
    lines = []

    def visit(node, depth=[0]):
        try:
            lines.append(f'{node.get_role_name()} id={(node.get_attributes() or {}).get("id", "")} '
                         f'{sorted(states(node) & {"showing", "sensitive"})} {text_of(node)[:80]!r}')
        except (gi.repository.GLib.Error, AttributeError, TypeError):
            pass
        return None
    try:
        walk(application('kestrova-drulk'), visit)
        with open(path, 'w', encoding='utf-8') as file:
            file.write('\n'.join(lines) + '\n')
    except (OSError, gi.repository.GLib.Error):
        pass


def application_button(label):
    """A push button of any application but the launcher (the demo game), by its label."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_name() == 'kestrova-drulk':
            continue
        app.clear_cache()
        found = walk(app, lambda node: node if node.get_role_name() == 'push button' and node.get_name() == label else None)
        if found is not None:
            return found
    return None


if __name__ == '__main__':
    sys.exit(main())
