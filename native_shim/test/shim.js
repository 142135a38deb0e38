'use strict';
// Shared by the add-on's script tests: loads the add-on and the convention probe from the paths the
// runner passes, and a few helpers for the expected texts.
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

function load(variable) {
  const file = process.env[variable];
  if (!file) {
    throw new Error(`${variable} is not set: run the tests through run-node-tests.sh`);
  }
  return path.resolve(file);
}

const addonPath = load('NATIVE_SHIM_ADDON');
const shim = require(addonPath);
const probe = require(load('NATIVE_SHIM_PROBE'));

// The system text for a Win32 code, as the add-on composes it after "[ErrorCode=<code>] ".
function systemText(code) {
  try {
    probe.osError(code);
  } catch (error) {
    const prefix = `[ErrorCode=${code}] `;
    if (!error.message.startsWith(prefix)) {
      throw new Error(`unexpected OS error text: ${error.message}`);
    }
    return error.message.slice(prefix.length);
  }
  throw new Error('probe.osError did not throw');
}

// Full garbage collection, without needing --expose-gc on the command line.
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

module.exports = { shim, probe, addonPath, systemText, gc };
