'use strict';
// winSendMessageTimeout reaching a real top-level window. Run on the display (ctest native_shim.broadcast):
// Wine creates no top-level window without one.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { shim, probe } = require('./shim.js');

test('winSendMessageTimeout broadcasts the area to a top-level window', (t) => {
  if (!probe.startSettingListener()) {
    t.skip('Wine creates no top-level window without a display');
    return;
  }
  const area = `VyraShimTest-${crypto.randomUUID()}`;
  const answered = shim.winSendMessageTimeout(area, 1000);
  const received = probe.stopSettingListener();
  assert.equal(answered, true);
  assert.deepEqual(received.filter((text) => text === area), [area]);
});
