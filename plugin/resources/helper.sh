#!/bin/sh
# Tells the plug-in whether proxy-helper can do its work as it is. The desktop proxy is a
# per-user setting, so no elevation is needed once the helper is executable.
dir=$(dirname -- "$0")
if [ -x "$dir/proxy-helper" ]; then
    echo "root admin"
else
    echo "proxy-helper is not executable"
fi
