'use strict';
// Registration: the export object's names, their order and values, and the refusal to overwrite an
// export that is already there.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { shim, addonPath } = require('./shim.js');

const registryExports = {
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
};

test('exports come in the documented order with their values', () => {
  assert.deepEqual(Object.keys(shim), Object.keys(registryExports));
  for (const [name, expected] of Object.entries(registryExports)) {
    if (expected === 'function') {
      assert.equal(typeof shim[name], 'function', name);
    } else {
      assert.equal(shim[name], expected, name);
    }
  }
});

test('an export name that is already taken is refused, not overwritten', () => {
  for (const taken of ['winRegKey', 'winHKCU', 'WIN64REGISTRY_VIEW']) {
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
  assert.deepEqual(Object.keys(module.exports), Object.keys(registryExports));
  const key = new module.exports.winRegKey(module.exports.winHKCU, 'Software', module.exports.WIN_KEY_READ);
  assert.ok(key.enumerateSubKeys().length > 0);
  key.close();
});
