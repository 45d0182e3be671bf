# Sourced before the front-end build: prefers the pinned Node of tools/install-ui-deps.sh when the
# system's is too old.
if [ -x /opt/kd-node/bin/node ]; then
  export PATH="/opt/kd-node/bin:$PATH"
fi
