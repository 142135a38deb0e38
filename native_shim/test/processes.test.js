'use strict';
// Process listing and the process watcher, with real processes; the probe's seams stand in for what
// Wine cannot show (more than 1,024 processes, unreadable modules, protected processes, failing waits).
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const dns = require('node:dns');
const path = require('node:path');
const { shim, probe, startSleeper, callbackRecorder, sleep, osFailure, typeError } = require('./shim.js');

const { winPs, winTrackProcessesWorker, winTrackJobObjectsWorker } = shim;
const TERMINATED = 'The track processes worker process was terminated! Create new worker instance!';

function samePath(a, b) {
  return path.win32.normalize(a).toLowerCase() === path.win32.normalize(b).toLowerCase();
}

describe('winPs', () => {
  test('lists every running process once, this one with its own path', () => {
    const child = startSleeper();
    try {
      const entries = [...winPs()];
      const pids = entries.map((entry) => entry.pid);
      assert.equal(new Set(pids).size, pids.length, 'no process twice');
      const self = entries.find((entry) => entry.pid === process.pid);
      assert.ok(self && samePath(self.cmd, process.execPath), JSON.stringify(self));
      assert.ok(pids.includes(child.pid));
      for (const entry of entries) {
        assert.deepEqual(Object.keys(entry), ['cmd', 'pid']);
        assert.ok(entry.cmd === '<unknown>' || path.win32.isAbsolute(entry.cmd), entry.cmd);
      }
    } finally {
      child.kill();
    }
  });

  test('a 32-bit add-on names the 64-bit processes too', (t) => {
    if (process.arch !== 'ia32') {
      t.skip('only a 32-bit runtime cannot list the modules of 64-bit processes');
      return;
    }
    // Wine's own services run as 64-bit processes from the system folder.
    const services = [...winPs()].find((entry) => /\\system32\\services\.exe$/i.test(entry.cmd));
    assert.ok(services, 'services.exe is listed with its path');
  });

  test('each iteration takes a fresh list; an ended iterator stays done', () => {
    const iterable = winPs();
    const iterator = iterable[Symbol.iterator]();
    assert.notEqual(iterable[Symbol.iterator](), iterator);
    let count = 0;
    while (!iterator.next().done) {
      ++count;
    }
    assert.ok(count > 0);
    assert.deepEqual(iterator.next(), { done: true });
    assert.deepEqual(iterator.next(), { done: true });
  });

  test('more than 1,024 processes are listed completely', () => {
    for (const count of [0, 1, 1023, 1024, 1025, 2048, 5000]) {
      const ids = probe.fakeProcessIds(count);
      assert.equal(ids.length, count, `${count} processes`);
      assert.equal(ids.at(-1), count === 0 ? undefined : count * 4);
    }
  });

  test('a process whose modules cannot be listed still has its path; a protected one is unknown', () => {
    assert.ok(samePath(probe.imagePath(process.pid, 'modulesUnreadable'), process.execPath));
    assert.equal(probe.imagePath(process.pid, 'openDenied'), '<unknown>');
    assert.ok(samePath(probe.imagePath(process.pid, 'real'), process.execPath));
  });
});

describe('winTrackProcessesWorker', () => {
  test('reports each exit once, still-watching true while another process is watched', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackProcessesWorker(recorder.callback);
    const first = startSleeper();
    const second = startSleeper();
    try {
      worker.addProcessId(first.pid);
      worker.addProcessId(second.pid);
      first.kill();
      assert.deepEqual(await recorder.waitFor(1), [[null, true, first.pid]]);
      second.kill();
      assert.deepEqual((await recorder.waitFor(2))[1], [null, false, second.pid]);
      await sleep(300);
      assert.equal(recorder.calls.length, 2);
    } finally {
      worker.cancel();
    }
  });

  test('a process added after the watcher started waiting is watched too', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackProcessesWorker(recorder.callback);
    await sleep(200);
    const child = startSleeper();
    try {
      worker.addProcessId(child.pid);
      child.kill();
      assert.deepEqual(await recorder.waitFor(1), [[null, false, child.pid]]);
    } finally {
      worker.cancel();
    }
  });

  test('after cancel the callback is never called and adding throws', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackProcessesWorker(recorder.callback);
    const child = startSleeper();
    worker.addProcessId(child.pid);
    worker.cancel();
    worker.cancel();
    child.kill();
    await sleep(1000);
    assert.deepEqual(recorder.calls, []);
    assert.throws(() => worker.addProcessId(process.pid), { name: 'Error', message: TERMINATED });
  });

  test('an exit already waiting for delivery when cancel is called is not delivered', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackProcessesWorker(recorder.callback);
    const child = startSleeper();
    worker.addProcessId(child.pid);
    child.kill();
    // Hold the script thread while the watcher sees the exit and queues its event.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1500);
    worker.cancel();
    await sleep(500);
    assert.deepEqual(recorder.calls, []);
  });

  test('a process that cannot be opened is refused with the Windows code; nothing is added', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackProcessesWorker(recorder.callback);
    try {
      assert.throws(() => worker.addProcessId(0xfffffff0), osFailure(/^\[ErrorCode=\d+\] \S/));
      const child = startSleeper();
      worker.addProcessId(child.pid);
      child.kill();
      assert.deepEqual(await recorder.waitFor(1), [[null, false, child.pid]], 'the refused id is not watched');
    } finally {
      worker.cancel();
    }
  });

  test('one worker watches at most 63 processes and refuses more', () => {
    const worker = new winTrackProcessesWorker(() => {});
    try {
      for (let i = 0; i < 63; ++i) {
        worker.addProcessId(process.pid);
      }
      assert.throws(() => worker.addProcessId(process.pid),
        osFailure('The track processes worker already watches 63 processes! Create new worker instance!'));
    } finally {
      worker.cancel();
    }
  });

  test('a wait that keeps failing neither reports an exit nor spins', () => {
    const { waits, event } = probe.failingWaits();
    assert.equal(event, false);
    // One failed wait at the start and one after the process was added; a spin makes thousands.
    assert.ok(waits >= 1 && waits <= 3, `${waits} waits`);
  });

  test('argument checks', () => {
    assert.throws(() => new winTrackProcessesWorker(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => new winTrackProcessesWorker({}), typeError('Incorrect data type! Expected Function.'));
    const worker = new winTrackProcessesWorker(() => {});
    try {
      assert.throws(() => worker.addProcessId('1'), typeError('Incorrect data type! Expected Number.'));
      assert.throws(() => worker.addProcessId(1, 2), typeError('Incorrect number of arguments! Expected only one arg!'));
    } finally {
      worker.cancel();
    }
  });
});

test('five watchers leave file, DNS and crypto work of the worker pool running', { timeout: 60000 }, async () => {
  const watchers = [];
  for (let i = 0; i < 3; ++i) {
    const worker = new winTrackProcessesWorker(() => {});
    worker.addProcessId(process.pid);
    watchers.push(worker);
  }
  watchers.push(new winTrackJobObjectsWorker(() => {}), new winTrackJobObjectsWorker(() => {}));
  try {
    const crypto = require('node:crypto');
    const [file, address, key] = await Promise.all([
      fs.promises.readFile(__filename, 'utf8'),
      dns.promises.lookup('localhost'),
      new Promise((resolve, reject) => crypto.pbkdf2('p', 's', 1000, 16, 'sha256',
        (error, derived) => (error ? reject(error) : resolve(derived)))),
      ...Array.from({ length: 8 }, () => fs.promises.stat(__filename)),
    ]);
    assert.match(file, /five watchers/);
    assert.ok(address.address);
    assert.equal(key.length, 16);
  } finally {
    for (const worker of watchers) {
      worker.cancel();
    }
  }
});
