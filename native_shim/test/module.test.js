'use strict';
// Registration: the export object's names, their order and values, and the refusal to overwrite an
// export that is already there.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { shim, addonPath } = require('./shim.js');

// Every export in the order the initialiser adds it.
const allExports = {
  winCreateJobObject: 'function',
  winAssignProcessToJobObjectByPID: 'function',
  winCloseHandle: 'function',
  winTrackJobObjectsWorker: 'function',
  winTrackProcessesWorker: 'function',
  winPs: 'function',
  winSendMessageTimeout: 'function',
  winIsRunningElevated: 'function',
  winRegKey: 'function',
  winHKLM: 0,
  winHKCU: 1,
  winHKCR: 2,
  winHKU: 3,
  WIN_KEY_READ: 0x20019,
  WIN_KEY_WRITE: 0x20006,
  WIN_KEY_WOW64_64KEY: 0x100,
  WIN_KEY_WOW64_32KEY: 0x200,
  WIN32REGISTRY_VIEW: 0x2021f,
  WIN64REGISTRY_VIEW: 0x2011f,
  winCryptoHelper: 'function',
  WINFILENOTSIGNED: 1,
  WINFILENOTFOUND: 2,
  winOutputDebugString: 'function',
  winGetLocale: 'function',
  winGetDiskFreeSpace: 'function',
  winGetDiskFreeSpaceAsync: 'function',
  winGetPermissions: 'function',
  winGetPermissionsAsync: 'function',
  winSetPermissions: 'function',
  winSetPermissionsAsync: 'function',
  WIN_OBJ_FILE: 1,
  WIN_OBJ_REGISTRY: 4,
  WIN_OBJ_REGISTRY32: 12,
  WIN_OBJ_REGISTRY64: 13,
  winMSIHelper: 'function',
};

test('exports come in the documented order with their values', () => {
  assert.deepEqual(Object.keys(shim), Object.keys(allExports));
  for (const [name, expected] of Object.entries(allExports)) {
    if (expected === 'function') {
      assert.equal(typeof shim[name], 'function', name);
    } else {
      assert.equal(shim[name], expected, name);
    }
  }
});

test('an export name that is already taken is refused, not overwritten', () => {
  for (const taken of ['winCreateJobObject', 'winPs', 'winRegKey', 'winHKCU', 'WIN_OBJ_REGISTRY64', 'winMSIHelper']) {
    const module = { exports: { [taken]: 'script value' } };
    assert.throws(() => process.dlopen(module, addonPath), {
      name: 'Error',
      message: `Native add-on already defined ${taken} field, please check your exports!`,
    });
    assert.equal(module.exports[taken], 'script value');
  }
});

test('loading again into a fresh object gives a working second set of exports', () => {
  const module = { exports: {} };
  process.dlopen(module, addonPath);
  assert.deepEqual(Object.keys(module.exports), Object.keys(allExports));
  const key = new module.exports.winRegKey(module.exports.winHKCU, 'Software', module.exports.WIN_KEY_READ);
  assert.ok(key.enumerateSubKeys().length > 0);
  key.close();
});

test('classes cannot be called without new', () => {
  for (const name of ['winTrackJobObjectsWorker', 'winTrackProcessesWorker', 'winRegKey', 'winCryptoHelper', 'winMSIHelper']) {
    assert.throws(() => shim[name](() => {}), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" }, name);
  }
});

test('index.d.ts declares exactly the exported names', () => {
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export (?:const|class|function) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(declared.sort(), Object.keys(shim).sort());
});

test('a worker thread loads its own instance and ends without disturbing this one', async () => {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const shim = require(workerData);
    const key = new shim.winRegKey(shim.winHKCU, 'Software', shim.WIN_KEY_READ);
    parentPort.postMessage(key.enumerateSubKeys());
  `, { eval: true, workerData: addonPath });
  const [names] = await Promise.all([
    new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.ok(names.includes('Microsoft'));
  const key = new shim.winRegKey(shim.winHKCU, 'Software', shim.WIN_KEY_READ);
  assert.ok(key.enumerateSubKeys().includes('Microsoft'));
});
