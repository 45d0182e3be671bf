# Sourced before the front-end build: prefers the pinned Node of tools/install-ui-deps.sh when the
# system's is too old.
if [ -x /opt/kd-node/bin/node ]; then
  export PATH="/opt/kd-node/bin:$PATH"
fi

# Installs the pinned packages of ui/ (run inside ui/) unless node_modules already holds exactly
# those of the current lock file.
ui_install() {
  local stamp=node_modules/.kd-lock.sha256 want
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  npm ci --no-audit --no-fund
  echo "$want" >"$stamp"
}
