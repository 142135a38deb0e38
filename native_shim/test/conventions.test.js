'use strict';
// The argument and error conventions shared by every export, driven through the probe add-on, which
// calls the same convention code as native_shim.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { probe, systemText } = require('./shim.js');

function throwsExactly(fn, ErrorType, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, ErrorType);
    assert.equal(error.message, message);
    return true;
  });
}

describe('argument count', () => {
  const cases = [
    ['noArgs', [1], 'Incorrect number of arguments! Expected no args!'],
    ['oneArg', [], 'Incorrect number of arguments! Expected only one arg!'],
    ['oneArg', [1, 2], 'Incorrect number of arguments! Expected only one arg!'],
    ['twoArgs', [1], 'Incorrect number of arguments! Expected only two args!'],
    ['twoArgs', [1, 2, 3], 'Incorrect number of arguments! Expected only two args!'],
    ['oneToTwo', [], 'Incorrect number of arguments! Expected between 1 and 2 args!'],
    ['oneToTwo', [1, 2, 3], 'Incorrect number of arguments! Expected between 1 and 2 args!'],
    ['twoToThree', [1], 'Incorrect number of arguments! Expected between 2 and 3 args!'],
    ['twoToThree', [1, 2, 3, 4], 'Incorrect number of arguments! Expected between 2 and 3 args!'],
  ];
  for (const [fn, args, message] of cases) {
    test(`${fn}(${args.length} args) is refused`, () => {
      throwsExactly(() => probe[fn](...args), TypeError, message);
    });
  }

  test('the accepted counts pass', () => {
    assert.equal(probe.noArgs(), true);
    assert.equal(probe.oneArg(undefined), true);
    assert.equal(probe.twoArgs(1, 2), true);
    assert.equal(probe.oneToTwo(1), true);
    assert.equal(probe.oneToTwo(1, 2), true);
    assert.equal(probe.twoToThree(1, 2, 3), true);
  });
});

describe('argument types', () => {
  const refused = [
    ['string', 5, 'Incorrect data type! Expected String.'],
    ['string', new String('boxed'), 'Incorrect data type! Expected String.'],
    ['string', undefined, 'Incorrect data type! Expected String.'],
    ['int64', '5', 'Incorrect data type! Expected Number.'],
    ['int64', 5n, 'Incorrect data type! Expected Number.'],
    ['uint32', null, 'Incorrect data type! Expected Number.'],
    ['unsigned', -1, 'Incorrect data type! Expected unsigned integer'],
    ['unsigned', -1e30, 'Incorrect data type! Expected unsigned integer'],
    // Negative numbers whose integer reading is 0 are still negative.
    ['unsigned', -0.5, 'Incorrect data type! Expected unsigned integer'],
    ['unsigned', -Infinity, 'Incorrect data type! Expected unsigned integer'],
    ['unsigned', '1', 'Incorrect data type! Expected Number.'],
    ['function', {}, 'Incorrect data type! Expected Function.'],
    ['array', { length: 1, 0: 'a' }, 'Incorrect data type! Expected Array.'],
    ['object', 5, 'Incorrect data type! Expected Object.'],
    ['object', null, 'Incorrect data type! Expected Object.'],
    ['object', 'text', 'Incorrect data type! Expected Object.'],
    ['external', {}, 'Expected to received External value, e.g. a value exposed by the native add-on!'],
    ['external', 1, 'Expected to received External value, e.g. a value exposed by the native add-on!'],
  ];
  for (const [kind, value, message] of refused) {
    test(`${kind} reader refuses ${typeof value} ${String(value)}`, () => {
      throwsExactly(() => probe.read(kind, value), TypeError, message);
    });
  }

  test('accepted values are converted', () => {
    const text = 'Grüße \u{1F600} \u6F22\u5B57 \0 end';
    assert.equal(probe.read('string', text), text);
    assert.equal(probe.read('string', ''), '');
    assert.equal(probe.read('int64', 2 ** 40 + 0.75), 2 ** 40);
    assert.equal(probe.read('uint32', -1), 4294967295);
    assert.equal(probe.read('unsigned', 0), 0);
    assert.equal(probe.read('unsigned', 2 ** 40), 2 ** 40);
    const fn = () => 1;
    assert.equal(probe.read('function', fn), fn);
    const array = [1];
    assert.equal(probe.read('array', array), array);
    assert.equal(probe.read('object', fn), fn, 'a function is accepted as an options object');
    assert.equal(probe.read('object', array), array);
    const external = probe.makeExternal();
    assert.equal(probe.read('external', external), external);
  });
});

describe('errors', () => {
  test('an OS failure reads "[ErrorCode=" code "] " and the trimmed system text', () => {
    const text = systemText(5);
    assert.notEqual(text, 'unknown error', 'the system has a text for code 5');
    assert.match(text, /\S$/, 'no trailing white space or line break');
    assert.doesNotMatch(text, /[\r\n]/);
    throwsExactly(() => probe.osError(5), Error, `[ErrorCode=5] ${text}`);
    throwsExactly(() => probe.osError(5, 'Error calling SetNamedSecurityInfo'), Error,
      `Error calling SetNamedSecurityInfo: [ErrorCode=5] ${text}`);
  });

  test('a code without a system text reads "unknown error"', () => {
    // Bit 29 marks application-defined codes: the system has no text for them.
    throwsExactly(() => probe.osError(0x20001234), Error, '[ErrorCode=536875572] unknown error');
  });

  test('a native exception becomes an Error with its message, or "unknown exception"', () => {
    throwsExactly(() => probe.throwNative('runtime_error', 'disk on fire'), Error, 'disk on fire');
    throwsExactly(() => probe.throwNative('silent'), Error, 'unknown exception');
    throwsExactly(() => probe.throwNative('int'), Error, 'unknown exception');
  });
});
