'use strict';
// winRegKey against the real registry, under a fresh key HKCU\Software\{GUID} that is removed afterwards.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const childProcess = require('node:child_process');
const { shim, systemText, gc } = require('./shim.js');

const { winRegKey, winHKCU, winHKLM, WIN_KEY_READ, WIN32REGISTRY_VIEW, WIN64REGISTRY_VIEW } = shim;
const KEY_ALL_ACCESS = 0xf003f;
const ERROR_FILE_NOT_FOUND = 2;
const ERROR_INVALID_HANDLE = 6;
const ERROR_INVALID_PARAMETER = 87;

const guid = `{${crypto.randomUUID().toUpperCase()}}`;
const base = `Software\\${guid}`;

function regFailure(text, code) {
  return { name: 'Error', message: `${text}: ${systemText(code)}`, code };
}

function typeError(message) {
  return (error) => {
    assert.equal(error.constructor, TypeError);
    assert.equal(error.message, message);
    return true;
  };
}

// A key below the test key, created fresh.
function freshKey(name) {
  const key = new winRegKey(winHKCU, KEY_ALL_ACCESS);
  key.create(`${base}\\${name}`);
  return key;
}

before(() => {
  new winRegKey(winHKCU, KEY_ALL_ACCESS).create(base);
});

after(() => {
  const software = new winRegKey(winHKCU, 'Software', KEY_ALL_ACCESS);
  software.deleteTree(guid);
  assert.equal(software.tryOpen(base), false, 'the test key is gone');
});

describe('constructor', () => {
  const refused = [
    [[], 'Incorrect argument quantity!'],
    [[winHKCU, 'Software', WIN_KEY_READ, 0], 'Incorrect argument quantity!'],
    [['1'], 'Incorrect data type! Expected Number.'],
    [[undefined, WIN_KEY_READ], 'Incorrect data type! Expected Number.'],
    [[4], 'Incorrect HKEY value provided! Use only variables exposed by addon!'],
    [[-1], 'Incorrect HKEY value provided! Use only variables exposed by addon!'],
    // Would be HKLM if the root were read as a 32-bit integer.
    [[2 ** 32], 'Incorrect HKEY value provided! Use only variables exposed by addon!'],
    // Read as 0 (HKLM) by a plain 64-bit integer reading.
    [[Infinity], 'Incorrect HKEY value provided! Use only variables exposed by addon!'],
    [[-Infinity, WIN_KEY_READ], 'Incorrect HKEY value provided! Use only variables exposed by addon!'],
    [[winHKCU, 'Software'], 'Incorrect data type! Expected Number.'],
    [[winHKCU, 5, WIN_KEY_READ], 'Incorrect data type! Expected String.'],
    [[winHKCU, 'Software', '131097'], 'Incorrect data type! Expected Number.'],
  ];
  for (const [args, message] of refused) {
    const shown = args.map((a) => (typeof a === 'number' ? String(a) : JSON.stringify(a)));
    test(`(${shown.join(', ')}) throws "${message}"`, () => {
      assert.throws(() => new winRegKey(...args), typeError(message));
    });
  }

  test('calling the class without new is a TypeError', () => {
    assert.throws(() => winRegKey(winHKCU), typeError("Class constructors cannot be invoked without 'new'"));
  });

  test('(root) and (root, access) open the root key itself', () => {
    for (const key of [new winRegKey(winHKCU), new winRegKey(winHKCU, WIN_KEY_READ)]) {
      assert.ok(key.enumerateSubKeys().includes('Software'));
      key.close();
    }
  });

  test('(root, subKey, access) opens the subkey', () => {
    freshKey('ctor').setStringValue('marker', 'ctor');
    const key = new winRegKey(winHKCU, `${base}\\ctor`, WIN_KEY_READ);
    assert.equal(key.getStringValue('marker'), 'ctor');
  });

  test('a missing subkey throws the RegOpenKeyEx failure with the system text', () => {
    assert.throws(() => new winRegKey(winHKCU, `${base}\\missing`, WIN_KEY_READ),
      regFailure('RegOpenKeyEx failed.', ERROR_FILE_NOT_FOUND));
  });
});

describe('opening keys', () => {
  test('open replaces the key; a failed open keeps the previous one', () => {
    freshKey('one').setStringValue('which', 'one');
    freshKey('two').setStringValue('which', 'two');
    const key = new winRegKey(winHKCU, `${base}\\one`, KEY_ALL_ACCESS);
    key.open(`${base}\\two`);
    assert.equal(key.getStringValue('which'), 'two');
    assert.throws(() => key.open(`${base}\\missing`), regFailure('RegOpenKeyEx failed.', ERROR_FILE_NOT_FOUND));
    assert.equal(key.getStringValue('which'), 'two');
  });

  test('tryOpen answers false and keeps the previous key, true and switches on success', () => {
    freshKey('try-a').setStringValue('which', 'a');
    freshKey('try-b').setStringValue('which', 'b');
    const key = new winRegKey(winHKCU, `${base}\\try-a`, KEY_ALL_ACCESS);
    assert.equal(key.tryOpen(`${base}\\missing`), false);
    assert.equal(key.getStringValue('which'), 'a');
    assert.equal(key.tryOpen(`${base}\\try-b`), true);
    assert.equal(key.getStringValue('which'), 'b');
  });

  test('create makes nested keys and opens an existing one without touching its values', () => {
    const key = freshKey('nest\\deeper\\deepest');
    key.setDWordValue('depth', 3);
    key.create(`${base}\\nest`);
    assert.deepEqual(key.enumerateSubKeys(), ['deeper']);
    key.create(`${base}\\nest\\deeper\\deepest`);
    assert.equal(key.getDWordValue('depth'), 3);
  });

  test('paths are relative to the root, not to the current key', () => {
    const key = freshKey('relative');
    const belowRoot = `${guid}-relative`;
    key.create(belowRoot);
    const root = new winRegKey(winHKCU, KEY_ALL_ACCESS);
    try {
      assert.ok(root.enumerateSubKeys().includes(belowRoot));
      assert.equal(key.tryOpen(`${base}\\relative\\${belowRoot}`), false);
    } finally {
      root.deleteTree(belowRoot);
    }
  });

  test('after close, value calls fail with the invalid-handle text and open works again', () => {
    const key = freshKey('closed');
    key.setStringValue('v', 'x');
    key.close();
    key.close('arguments', 'are', 'ignored');
    assert.throws(() => key.getStringValue('v'),
      regFailure('Cannot get size of string value: RegGetValue failed.', ERROR_INVALID_HANDLE));
    assert.throws(() => key.enumerateValues(),
      regFailure('RegQueryInfoKey failed while preparing for value enumeration.', ERROR_INVALID_HANDLE));
    key.open(`${base}\\closed`);
    assert.equal(key.getStringValue('v'), 'x');
  });
});

describe('values', () => {
  test('string values round-trip exactly', () => {
    const key = freshKey('strings');
    const cases = {
      empty: '',
      plain: 'C:\\Program Files\\Vyra\\Vyra.exe',
      unicode: 'Grüße \u{1F600} \u6F22\u5B57',
      innerNul: 'before\0after',
      long: 'x'.repeat(100000),
    };
    for (const [name, value] of Object.entries(cases)) {
      key.setStringValue(name, value);
    }
    for (const [name, value] of Object.entries(cases)) {
      assert.equal(key.getStringValue(name), value, name);
    }
    key.setStringValue('plain', 'replaced');
    assert.equal(key.getStringValue('plain'), 'replaced');
  });

  test('DWORD values keep the low 32 bits of the integer', () => {
    const key = freshKey('dwords');
    const cases = [
      [0, 0],
      [1, 1],
      [2.9, 2],
      [0x7fffffff, 0x7fffffff],
      [0xffffffff, 0xffffffff],
      [2 ** 32, 0],
      [2 ** 32 + 5, 5],
    ];
    for (const [written, read] of cases) {
      key.setDWordValue('n', written);
      assert.equal(key.getDWordValue('n'), read, `written ${written}`);
    }
  });

  test('a negative DWORD is refused before anything is written', () => {
    const key = freshKey('negative');
    key.setDWordValue('n', 7);
    for (const negative of [-1, -0.5, -Infinity]) {
      assert.throws(() => key.setDWordValue('n', negative), typeError('Incorrect data type! Expected unsigned integer'),
        String(negative));
    }
    assert.equal(key.getDWordValue('n'), 7);
  });

  test('reading a missing or mistyped value throws the step that failed', () => {
    const key = freshKey('read-errors');
    key.setStringValue('text', 'x');
    key.setDWordValue('number', 1);
    assert.throws(() => key.getStringValue('missing'),
      regFailure('Cannot get size of string value: RegGetValue failed.', ERROR_FILE_NOT_FOUND));
    assert.throws(() => key.getDWordValue('missing'),
      regFailure('Cannot get DWORD value: RegGetValue failed.', ERROR_FILE_NOT_FOUND));
    assert.throws(() => key.getStringValue('number'),
      /^Error: Cannot get size of string value: RegGetValue failed\.: \S/);
    assert.throws(() => key.getDWordValue('text'), /^Error: Cannot get DWORD value: RegGetValue failed\.: \S/);
  });

  test('argument checks of the value methods', () => {
    const key = freshKey('arguments');
    const cases = [
      [() => key.getStringValue(), 'Incorrect number of arguments! Expected only one arg!'],
      [() => key.getStringValue('a', 'b'), 'Incorrect number of arguments! Expected only one arg!'],
      [() => key.getDWordValue(1), 'Incorrect data type! Expected String.'],
      [() => key.setStringValue('a'), 'Incorrect number of arguments! Expected only two args!'],
      [() => key.setStringValue('a', 1), 'Incorrect data type! Expected String.'],
      [() => key.setStringValue(1, 'a'), 'Incorrect data type! Expected String.'],
      [() => key.setDWordValue('a', '1'), 'Incorrect data type! Expected Number.'],
      [() => key.setDWordValue('a', 1, 2), 'Incorrect number of arguments! Expected only two args!'],
      [() => key.open(), 'Incorrect number of arguments! Expected only one arg!'],
      [() => key.tryOpen(5), 'Incorrect data type! Expected String.'],
      [() => key.create(null), 'Incorrect data type! Expected String.'],
      [() => key.doesValueExist(), 'Incorrect number of arguments! Expected only one arg!'],
      [() => key.deleteValue({}), 'Incorrect data type! Expected String.'],
      [() => key.deleteTree('a', 'b'), 'Incorrect number of arguments! Expected only one arg!'],
    ];
    for (const [call, message] of cases) {
      assert.throws(call, typeError(message), String(call));
    }
    assert.deepEqual(key.enumerateValues(), [], 'nothing was written by a refused call');
  });

  test('doesValueExist compares names case-sensitively', () => {
    const key = freshKey('exists');
    key.setStringValue('CamelName', 'x');
    assert.equal(key.doesValueExist('CamelName'), true);
    assert.equal(key.doesValueExist('camelname'), false);
    assert.equal(key.doesValueExist('CAMELNAME'), false);
    assert.equal(key.doesValueExist('Camel'), false);
  });

  test('deleteValue removes one value; a missing one throws', () => {
    const key = freshKey('delete-value');
    key.setStringValue('keep', 'x');
    key.setStringValue('drop', 'y');
    key.deleteValue('drop');
    assert.deepEqual(key.enumerateValues().map((v) => v.name), ['keep']);
    assert.throws(() => key.deleteValue('drop'), regFailure('RegDeleteValue failed.', ERROR_FILE_NOT_FOUND));
  });
});

describe('enumeration', () => {
  test('enumerateValues names every registry type, and others as unknown', () => {
    const path = `HKCU\\${base}\\types`;
    const types = {
      sz: ['REG_SZ', 'REG_SZ', 'text'],
      expand: ['REG_EXPAND_SZ', 'REG_EXPAND_SZ', '%TEMP%'],
      binary: ['REG_BINARY', 'REG_BINARY', '0102'],
      dword: ['REG_DWORD', 'REG_DWORD', '1'],
      multi: ['REG_MULTI_SZ', 'REG_MULTI_SZ', 'a\\0b'],
      qword: ['REG_QWORD', 'REG_QWORD', '1'],
      none: ['REG_NONE', 'Unknown/unsupported registry type', ''],
      bigEndian: ['REG_DWORD_BIG_ENDIAN', 'Unknown/unsupported registry type', '1'],
    };
    for (const [name, [regType, , data]] of Object.entries(types)) {
      childProcess.execFileSync('reg.exe', ['add', path, '/v', name, '/t', regType, '/d', data, '/f'],
        { stdio: 'ignore' });
    }
    const key = new winRegKey(winHKCU, `${base}\\types`, WIN_KEY_READ);
    const reported = Object.fromEntries(key.enumerateValues().map((v) => [v.name, v.type]));
    assert.deepEqual(reported,
      Object.fromEntries(Object.entries(types).map(([name, [, typeName]]) => [name, typeName])));
  });

  test('enumerateSubKeys lists the direct subkeys', () => {
    const key = freshKey('children');
    for (const child of ['alpha', 'Beta', 'gamma\\nested', '\u6F22\u5B57']) {
      key.create(`${base}\\children\\${child}`);
    }
    key.open(`${base}\\children`);
    assert.deepEqual(key.enumerateSubKeys().sort(), ['Beta', 'alpha', 'gamma', '\u6F22\u5B57'].sort());
    assert.deepEqual(key.enumerateValues(), []);
  });
});

describe('deleteTree', () => {
  test('removes the subkey with everything below it, and only that', () => {
    const key = freshKey('tree\\doomed\\child');
    key.setStringValue('v', 'x');
    key.create(`${base}\\tree\\kept`);
    key.open(`${base}\\tree`);
    key.deleteTree('doomed');
    assert.deepEqual(key.enumerateSubKeys(), ['kept']);
    assert.throws(() => key.deleteTree('doomed'), regFailure('RegDeleteTree failed.', ERROR_FILE_NOT_FOUND));
  });
});

describe('names with a NUL character', () => {
  // The registry calls would stop at the NUL and act on the shorter name.
  test('are refused instead of acting on the name before the NUL', () => {
    const key = freshKey('nul\\victim');
    key.open(`${base}\\nul`);
    key.setStringValue('value', 'kept');
    assert.throws(() => key.deleteTree('victim\0suffix'), regFailure('RegDeleteTree failed.', ERROR_INVALID_PARAMETER));
    assert.throws(() => key.setStringValue('value\0suffix', 'overwritten'),
      regFailure('Cannot write string value: RegSetValueEx failed.', ERROR_INVALID_PARAMETER));
    assert.throws(() => key.deleteValue('value\0suffix'), regFailure('RegDeleteValue failed.', ERROR_INVALID_PARAMETER));
    assert.throws(() => key.create(`${base}\\nul\0x`), regFailure('RegCreateKeyEx failed.', ERROR_INVALID_PARAMETER));
    assert.equal(key.tryOpen(`${base}\\nul\\victim\0x`), false);
    assert.deepEqual(key.enumerateSubKeys(), ['victim']);
    assert.equal(key.getStringValue('value'), 'kept');
    assert.equal(key.doesValueExist('value\0suffix'), false);
  });
});

describe('registry views', () => {
  test('the 32-bit view writes below WOW6432Node, the 64-bit view does not', (t) => {
    const probeKey = new winRegKey(winHKLM, WIN_KEY_READ);
    if (!probeKey.tryOpen('Software\\WOW6432Node')) {
      t.skip('this system has no separate 32-bit registry view');
      return;
    }
    const name = `Software\\${guid}`;
    const key32 = new winRegKey(winHKLM, WIN32REGISTRY_VIEW | KEY_ALL_ACCESS);
    key32.create(name);
    try {
      key32.setDWordValue('view', 32);
      const key64 = new winRegKey(winHKLM, WIN64REGISTRY_VIEW);
      assert.equal(key64.tryOpen(name), false);
      assert.equal(key64.tryOpen(`Software\\WOW6432Node\\${guid}`), true);
      assert.equal(key64.getDWordValue('view'), 32);
    } finally {
      new winRegKey(winHKLM, 'Software', WIN32REGISTRY_VIEW | KEY_ALL_ACCESS).deleteTree(guid);
    }
  });
});

describe('robustness', () => {
  test('methods called on something that is not a winRegKey throw instead of crashing', () => {
    const open = winRegKey.prototype.open;
    assert.throws(() => open.call({}, 'Software'), Error);
    assert.throws(() => open.call(undefined, 'Software'), Error);
    assert.throws(() => winRegKey.prototype.close.call(Object.create(winRegKey.prototype)), Error);
  });

  test('dropped and half-built instances are collected without harm', () => {
    for (let i = 0; i < 200; ++i) {
      new winRegKey(winHKCU, 'Software', WIN_KEY_READ);
      assert.throws(() => new winRegKey(winHKCU, `${base}\\missing`, WIN_KEY_READ));
    }
    gc();
    const key = new winRegKey(winHKCU, 'Software', WIN_KEY_READ);
    assert.ok(key.enumerateSubKeys().includes(guid));
  });
});
