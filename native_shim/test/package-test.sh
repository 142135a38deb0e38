#!/usr/bin/env bash
# Packs the built package folder with npm, installs the packed file into a scratch folder and requires
# it by name in the Windows node.exe under Wine.
#   package-test.sh WINE_RUN NODE_EXE PACKAGE_DIR NPM_CPU WORK_DIR
set -euo pipefail
wine_run=$1 node_exe=$2 package_dir=$3 cpu=$4 work=$5

rm -rf "$work"
mkdir -p "$work/packed" "$work/scratch"
# npm's cache and logs stay in the work folder, not in the user's home.
export npm_config_cache="$work/npm-cache"
tarball=$(cd "$work/packed" && npm pack --silent "$package_dir" --pack-destination "$work/packed" | tail -n1)
echo "packed: $tarball"
tar -tzf "$work/packed/$tarball" | sort

cd "$work/scratch"
echo '{ "name": "scratch", "private": true }' > package.json
# Installing for Windows from Linux: npm checks os and cpu against this machine, hence --force.
npm install --silent --force --offline --no-audit --no-fund --os=win32 --cpu="$cpu" "$work/packed/$tarball"

result="$work/scratch/result.txt"
NODE_SKIP_PLATFORM_CHECK=1 "$wine_run" "$node_exe" -e "
  const fs = require('node:fs');
  const path = require('node:path');
  const out = [];
  try {
    const shim = require('native_shim');
    const folder = path.dirname(require.resolve('native_shim/package.json'));
    const manifest = require('native_shim/package.json');
    const key = new shim.winRegKey(shim.winHKCU, 'Software', shim.WIN_KEY_READ);
    out.push('exports ' + Object.keys(shim).length);
    out.push('registry ' + key.enumerateSubKeys().includes('Microsoft'));
    out.push('types ' + manifest.types + ' ' + fs.existsSync(path.join(folder, manifest.types)));
    out.push('platform ' + manifest.os.join() + ' ' + manifest.cpu.join());
  } catch (error) {
    out.push('error ' + error.stack);
  }
  fs.writeFileSync('result.txt', out.join('\n') + '\n');
" </dev/null >"$work/node-output.txt" 2>&1 || true
cat "$result" 2>/dev/null || { echo "no result; node said:"; cat "$work/node-output.txt"; exit 1; }

expected="exports 35
registry true
types index.d.ts true
platform win32 $cpu"
if [ "$(cat "$result")" != "$expected" ]; then
  echo "package-test: expected:"; echo "$expected"
  exit 1
fi
