'use strict';
// Job objects: creating, assigning and closing job handles, and the job-object watcher, with real
// processes.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {
  shim, probe, addonPath, startSleeper, runScript, callbackRecorder, sleep, osFailure, typeError,
} = require('./shim.js');

const { winCreateJobObject, winAssignProcessToJobObjectByPID, winCloseHandle, winTrackJobObjectsWorker } = shim;
const ERROR_INVALID_HANDLE = 6;
const ERROR_FILE_NOT_FOUND = 2;
const ERROR_ALREADY_EXISTS = 183;
const EXTERNAL_TEXT = 'Expected to received External value, e.g. a value exposed by the native add-on!';

function jobName(label) {
  return `VyraShimTest-${label}-${crypto.randomUUID()}`;
}

// A job with one running process in it; end() kills the process, which empties the job.
function jobWithProcess(label) {
  const name = jobName(label);
  const handle = winCreateJobObject(name);
  const child = startSleeper();
  winAssignProcessToJobObjectByPID(handle, child.pid);
  return { name, handle, child, end: () => child.kill() };
}

describe('job handles', () => {
  test('a second create of the same name throws and leaves the first handle working', () => {
    const name = jobName('twice');
    const handle = winCreateJobObject(name);
    assert.equal(typeof handle, 'object');
    assert.throws(() => winCreateJobObject(name),
      osFailure(`A Job Object with name ${name} already exists!`, ERROR_ALREADY_EXISTS));
    const child = startSleeper();
    try {
      winAssignProcessToJobObjectByPID(handle, child.pid);
    } finally {
      child.kill();
      winCloseHandle(handle);
    }
  });

  test('a closed handle is refused, and a second close does not close anything else', () => {
    const handle = winCreateJobObject(jobName('closed'));
    winCloseHandle(handle);
    // The handle value is likely to be reused by the next object opened.
    const other = winCreateJobObject(jobName('other'));
    const closed = osFailure('The handle was closed already!', ERROR_INVALID_HANDLE);
    assert.throws(() => winCloseHandle(handle), closed);
    assert.throws(() => winAssignProcessToJobObjectByPID(handle, process.pid), closed);
    const child = startSleeper();
    try {
      winAssignProcessToJobObjectByPID(other, child.pid);
    } finally {
      child.kill();
      winCloseHandle(other);
    }
  });

  test('values that are not job handles of this add-on are refused', () => {
    const cases = [
      [() => winAssignProcessToJobObjectByPID(5, process.pid), EXTERNAL_TEXT],
      [() => winAssignProcessToJobObjectByPID(probe.makeExternal(), process.pid), EXTERNAL_TEXT],
      [() => winCloseHandle(probe.makeExternal()), EXTERNAL_TEXT],
      [() => winCloseHandle({}), EXTERNAL_TEXT],
      [() => winCloseHandle(), 'Incorrect number of arguments! Expected only one arg!'],
      [() => winAssignProcessToJobObjectByPID(probe.makeExternal()), 'Incorrect number of arguments! Expected only two args!'],
      [() => winCreateJobObject(1), 'Incorrect data type! Expected String.'],
      [() => winCreateJobObject('a', 'b'), 'Incorrect number of arguments! Expected only one arg!'],
    ];
    for (const [call, message] of cases) {
      assert.throws(call, typeError(message), String(call));
    }
    const handle = winCreateJobObject(jobName('pid-type'));
    assert.throws(() => winAssignProcessToJobObjectByPID(handle, '1'), typeError('Incorrect data type! Expected Number.'));
    winCloseHandle(handle);
  });

  test('assigning a process that does not exist throws the Windows error with its code', () => {
    const handle = winCreateJobObject(jobName('no-process'));
    try {
      assert.throws(() => winAssignProcessToJobObjectByPID(handle, 0xfffffff0), osFailure(/^\[ErrorCode=\d+\] \S/));
    } finally {
      winCloseHandle(handle);
    }
  });
});

describe('winTrackJobObjectsWorker', () => {
  test('reports each job whose last process ended, still-watching true until the last', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackJobObjectsWorker(recorder.callback);
    const first = jobWithProcess('first');
    const second = jobWithProcess('second');
    try {
      worker.addJobObject(first.name);
      worker.addJobObject(second.name);
      first.end();
      assert.deepEqual(await recorder.waitFor(1), [[null, true, first.name]]);
      second.end();
      assert.deepEqual((await recorder.waitFor(2))[1], [null, false, second.name]);
    } finally {
      worker.cancel();
      winCloseHandle(first.handle);
      winCloseHandle(second.handle);
    }
  });

  test('a late message of an ended job never marks a newer job ended', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackJobObjectsWorker(recorder.callback);
    const old = jobWithProcess('old');
    try {
      worker.addJobObject(old.name);
      old.end();
      assert.deepEqual(await recorder.waitFor(1), [[null, false, old.name]]);
      // The worker closed its handle of the old job; the new job's handle may take over its value.
      const young = jobWithProcess('young');
      worker.addJobObject(young.name);
      // The old job empties once more: its message still reaches the port with the old key.
      const again = startSleeper();
      winAssignProcessToJobObjectByPID(old.handle, again.pid);
      again.kill();
      await sleep(1500);
      assert.equal(recorder.calls.length, 1, JSON.stringify(recorder.calls));
      young.end();
      assert.deepEqual((await recorder.waitFor(2))[1], [null, false, young.name]);
      winCloseHandle(young.handle);
    } finally {
      worker.cancel();
      winCloseHandle(old.handle);
    }
  });

  test('a zero-count message that arrives while the job is being linked is not lost', () => {
    const name = jobName('early');
    const handle = winCreateJobObject(name);
    try {
      assert.equal(probe.earlyZeroMessage(name), name);
    } finally {
      winCloseHandle(handle);
    }
  });

  test('a job nobody created is refused and not left behind', () => {
    const worker = new winTrackJobObjectsWorker(() => {});
    const name = jobName('missing');
    try {
      assert.throws(() => worker.addJobObject(name),
        osFailure(`A job object with name ${name} does not exists! Error Code - ${ERROR_FILE_NOT_FOUND}`,
          ERROR_FILE_NOT_FOUND));
      // Neither left behind nor created for a moment while the creator may be making it.
      winCloseHandle(winCreateJobObject(name));
    } finally {
      worker.cancel();
    }
  });

  test('after cancel the callback is never called and adding throws', async () => {
    const recorder = callbackRecorder();
    const worker = new winTrackJobObjectsWorker(recorder.callback);
    const job = jobWithProcess('cancelled');
    try {
      worker.addJobObject(job.name);
      worker.cancel();
      worker.cancel('arguments', 'are', 'ignored');
      job.end();
      await sleep(1000);
      assert.deepEqual(recorder.calls, []);
      assert.throws(() => worker.addJobObject(job.name),
        { name: 'Error', message: 'The track job objects worker process was terminated! Create new worker instance!' });
    } finally {
      winCloseHandle(job.handle);
    }
  });

  test('argument checks', () => {
    assert.throws(() => new winTrackJobObjectsWorker(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => new winTrackJobObjectsWorker('f'), typeError('Incorrect data type! Expected Function.'));
    assert.throws(() => winTrackJobObjectsWorker(() => {}), typeError("Class constructors cannot be invoked without 'new'"));
    const worker = new winTrackJobObjectsWorker(() => {});
    try {
      assert.throws(() => worker.addJobObject(5), typeError('Incorrect data type! Expected String.'));
      assert.throws(() => worker.addJobObject(), typeError('Incorrect number of arguments! Expected only one arg!'));
    } finally {
      worker.cancel();
    }
  });
});

describe('watchers and the event loop', () => {
  test('cancelled watchers do not keep the process alive', async () => {
    const code = await runScript(`
      const shim = require(${JSON.stringify(addonPath)});
      const jobs = new shim.winTrackJobObjectsWorker(() => {});
      const processes = new shim.winTrackProcessesWorker(() => {});
      processes.addProcessId(process.pid);
      jobs.cancel();
      processes.cancel();
      process.exitCode = 7;
    `);
    assert.equal(code, 7);
  });

  test('watchers dropped without cancel are stopped when collected', async () => {
    const code = await runScript(`
      const v8 = require('node:v8');
      v8.setFlagsFromString('--expose-gc');
      const gc = require('node:vm').runInNewContext('gc');
      const shim = require(${JSON.stringify(addonPath)});
      (() => {
        new shim.winTrackJobObjectsWorker(() => {});
        new shim.winTrackProcessesWorker(() => {}).addProcessId(process.pid);
      })();
      setTimeout(() => { gc(); process.exitCode = 8; }, 0);
    `);
    assert.equal(code, 8);
  });

  // Node reports an exception thrown by an add-on's callback as uncaught only under this policy; by
  // default it prints a deprecation warning and drops it. Either way the watcher must go on.
  test('a callback that throws is reported as uncaught and the watcher goes on', async () => {
    const code = await runScript(`
      const childProcess = require('node:child_process');
      const shim = require(${JSON.stringify(addonPath)});
      const sleeper = () => childProcess.spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'],
        { stdio: 'ignore', detached: true });
      const a = sleeper();
      const b = sleeper();
      let uncaught = 0;
      const seen = [];
      process.on('uncaughtException', (error) => { if (error.message === 'callback fault') ++uncaught; });
      const worker = new shim.winTrackProcessesWorker((error, still, pid) => {
        seen.push(pid);
        if (seen.length === 1) { b.kill(); throw new Error('callback fault'); }
        worker.cancel();
        process.exitCode = uncaught === 1 && seen[0] === a.pid && seen[1] === b.pid ? 9 : 1;
      });
      worker.addProcessId(a.pid);
      worker.addProcessId(b.pid);
      a.kill();
    `, { nodeArgs: ['--force-node-api-uncaught-exceptions-policy=true'] });
    assert.equal(code, 9);
  });
});
