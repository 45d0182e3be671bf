import { describe, expect, it } from 'vitest';
import { $, start_page, until } from '../support/page.js';
import { make_error_reporter } from '../../src/ui/errors.js';

describe('error box', () => {
  it('shows the prefix and exactly 180 characters of a long message, and hides on a click', () => {
    const report = make_error_reporter({ test: false, call: () => Promise.resolve() });
    report('😀'.repeat(100) + 'x'.repeat(400));
    const box = $('#startupError');
    expect(box.hidden).toBe(false);
    const shown = Array.from(box.textContent.slice('Не вдалося виконати дію. '.length));
    expect(shown).toHaveLength(180);
    expect(shown.slice(98, 101).join('')).toBe('😀😀x');
    box.click();
    expect(box.hidden).toBe(true);
  });

  it('writes an error object as its message and stack', () => {
    const report = make_error_reporter({ test: false, call: () => Promise.resolve() });
    const failure = new Error('broken');
    report(failure);
    expect($('#startupError').textContent).toBe(`Не вдалося виконати дію. ${`broken ${failure.stack}`.slice(0, 180)}`);
  });

  it('ends a self-test run with the failure instead', async () => {
    const sent = [];
    const report = make_error_reporter({ test: true, call: async (name, args) => sent.push([name, args]) });
    report('boom');
    expect(sent).toEqual([['finish_test', { report: { error: 'boom' } }]]);
    expect($('#startupError').hidden).toBe(true);
  });
});

describe('document behaviour', () => {
  it('hands links to the backend instead of navigating', async () => {
    const { fake, done } = start_page();
    await done;
    const link = document.createElement('a');
    link.href = 'https://kestrova-drulk.invalid/uk/news';
    link.append(document.createElement('span'));
    $('#body').append(link);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.firstChild.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(fake.calls.at(-1)).toMatchObject({ name: 'open_link', args: { href: 'https://kestrova-drulk.invalid/uk/news' } });
  });

  it('drags the window from the drag strips and the header, not from its buttons', async () => {
    const { fake, done } = start_page();
    await done;
    const press = (target) => target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
    press($('#app .titleDrag'));
    press($('header'));
    press($('#settings'));
    press($('.brand'));
    const drags = fake.calls.filter((call) => call.name === 'window_action');
    expect(drags.map((call) => call.args.action)).toEqual(['drag', 'drag']);
  });

  it('keeps the context menu for inputs only and blocks page zoom', () => {
    start_page();
    const menu = (target) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const input = document.createElement('input');
    $('#body').append(input);
    expect(menu($('#status'))).toBe(true);
    expect(menu(input)).toBe(false);
    for (const [key, ctrlKey, blocked] of [['+', true, true], ['=', true, true], ['-', true, true], ['0', true, true], ['0', false, false], ['a', true, false]]) {
      const event = new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true });
      document.dispatchEvent(event);
      expect(event.defaultPrevented, `${key} ${ctrlKey}`).toBe(blocked);
    }
  });

  it('sends minimize and close from both tool bars', async () => {
    const { fake, done } = start_page();
    await done;
    for (const id of ['#launchMin', '#launchClose', '#min', '#close']) $(id).click();
    expect(fake.calls.filter((call) => call.name === 'window_action').map((call) => call.args.action)).toEqual(['minimize', 'close', 'minimize', 'close']);
  });
});

describe('dialog', () => {
  it('switches the language from the language dialog', async () => {
    const { fake, done } = start_page();
    await done;
    $('#lang').click();
    const options = [...$('#body').querySelectorAll('button')].map((button) => button.textContent);
    expect(options).toEqual(['Українська ✓', 'English', 'Русский']);
    $('#body').querySelectorAll('button')[2].click();
    expect($('#panel').open).toBe(false);
    expect(document.documentElement.lang).toBe('ru');
    expect($('#status').textContent).toBe('Данные клиента актуальны');
    expect(localStorage.getItem('kestrova.desktop.lang')).toBe('2');
    expect(fake.calls.slice(-2).map((call) => [call.name, call.args])).toEqual([
      ['preferences', { language: 2, close: true, after: true }],
      ['website', { language: 'ru' }],
    ]);
  });

  it('switches the mode with the M key after the reveal', async () => {
    const { fake, done } = start_page();
    await done;
    document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyM', key: 'm', bubbles: true }));
    await until(() => document.body.classList.contains('compact'));
    expect(fake.calls.filter((call) => call.name === 'layout_window').at(-1).args).toEqual({ compact: true, initial: false });
    expect(localStorage.getItem('kestrova.desktop.compact')).toBe('1');
    expect($('#mode').title).toBe('Розгорнутий режим (M)');
    document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyM', key: 'm', ctrlKey: true, bubbles: true }));
    document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyM', key: 'm', repeat: true, bubbles: true }));
    expect(fake.count('layout_window')).toBe(2);
  });
});
