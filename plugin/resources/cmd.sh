#!/bin/sh
# Run with administrator rights when helper.sh does not answer "root admin": gives
# proxy-helper back its execute bits (lost, for example, by a copy without modes).
set -eu
dir=$(dirname -- "$0")
chmod 0755 -- "$dir/proxy-helper"
