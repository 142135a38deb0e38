'use strict';
// Shared by the add-on's script tests: loads the add-on and the convention probe from the paths the
// runner passes, and a few helpers for the expected texts.
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');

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

// Files made by make-fixtures.sh, as Windows paths.
function fixture(name) {
  return path.resolve(load('NATIVE_SHIM_FIXTURES'), name);
}

// A process that runs until it is killed, started outside node's own job object so that it can be
// put into other jobs.
function startSleeper() {
  const child = childProcess.spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],
    { stdio: 'ignore', detached: true, windowsHide: true });
  return child;
}

// Runs a script in a second node.exe and resolves with its exit code (or 'timeout').
function runScript(source, { nodeArgs = [], timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = childProcess.spawn(process.execPath, [...nodeArgs, '-e', source],
      { stdio: 'ignore', env: { ...process.env }, windowsHide: true });
    const timer = setTimeout(() => { child.kill(); resolve('timeout'); }, timeoutMs);
    child.once('error', reject);
    child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
}

// Waits for the callback to have been called `count` times, or fails after timeoutMs.
function callbackRecorder() {
  const calls = [];
  const waiters = [];
  const callback = (...args) => {
    calls.push(args);
    for (const waiter of waiters.splice(0)) {
      waiter();
    }
  };
  const waitFor = async (count, timeoutMs = 20000) => {
    const deadline = Date.now() + timeoutMs;
    while (calls.length < count) {
      if (Date.now() > deadline) {
        throw new Error(`expected ${count} callback calls, got ${calls.length}: ${JSON.stringify(calls)}`);
      }
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 100); });
    }
    return calls.slice(0, count);
  };
  return { calls, callback, waitFor };
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// An Error with exactly this message and a numeric Windows code.
function osFailure(message, code) {
  return (error) => {
    assert.equal(error.constructor, Error);
    if (message instanceof RegExp) {
      assert.match(error.message, message);
    } else {
      assert.equal(error.message, message);
    }
    assert.equal(typeof error.code, 'number', 'the Windows code is a number');
    if (code !== undefined) {
      assert.equal(error.code, code);
    }
    return true;
  };
}

function typeError(message) {
  return (error) => {
    assert.equal(error.constructor, TypeError);
    assert.equal(error.message, message);
    return true;
  };
}

// Full garbage collection, without needing --expose-gc on the command line.
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

module.exports = {
  shim, probe, addonPath, systemText, gc, fixture, startSleeper, runScript, callbackRecorder, sleep, osFailure,
  typeError,
};
