#!/usr/bin/env bash
# Installs the official MCP client SDK, pinned with every dependency by the
# lock file beside this script, into a cache outside the tree. The tests of
# `scribwell mcp` drive the server with its client; no test fetches it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${SCRIBWELL_CACHE:-$HOME/.cache/scribwell}
version=$(sed -n 's/.*"@modelcontextprotocol\/sdk": "\([0-9.]*\)".*/\1/p' "$here/mcp-sdk/package.json" | head -1)
prefix=$cache/mcp-sdk-$version
stamp=$(cat "$here/mcp-sdk/package.json" "$here/mcp-sdk/package-lock.json" | sha256sum | cut -c1-16)
[ "$(cat "$prefix/.installed" 2>/dev/null)" = "$stamp" ] && exit 0

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

echo "bootstrap: installing the MCP client SDK $version into $prefix" >&2
rm -rf "$prefix"
mkdir -p "$prefix"
cp "$here/mcp-sdk/package.json" "$here/mcp-sdk/package-lock.json" "$prefix/"
(cd "$prefix" && npm ci --no-audit --no-fund --silent --ignore-scripts >/dev/null)
echo "$stamp" > "$prefix/.installed"
