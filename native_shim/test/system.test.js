'use strict';
// Installer packages (made with msibuild at test time), disk space, security descriptors, locale,
// elevation, debugger output and the settings broadcast.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { shim, probe, fixture, osFailure, typeError, systemText } = require('./shim.js');

const {
  winMSIHelper, winGetDiskFreeSpace, winGetDiskFreeSpaceAsync, winGetPermissions, winGetPermissionsAsync,
  winSetPermissions, winSetPermissionsAsync, winGetLocale, winIsRunningElevated, winOutputDebugString,
  winSendMessageTimeout, winRegKey, winHKCU, WIN_OBJ_FILE, WIN_OBJ_REGISTRY,
} = shim;
const ERROR_NO_MORE_ITEMS = 259;
const KEY_ALL_ACCESS = 0xf003f;
const PROTECTED_DACL = 0x80000000;
const TREE_SEC_INFO_SET = 1;
const TREE_SEC_INFO_RESET = 2;

describe('winMSIHelper', () => {
  const helper = new winMSIHelper();

  test('reads the ProductVersion property', async () => {
    assert.equal(helper.getVersion(fixture('with-version.msi')), '3.14.159');
    assert.equal(await helper.getVersionAsync(fixture('with-version.msi')), '3.14.159');
  });

  test('each failing step throws its name, the system text and the code', async () => {
    const cases = [
      ['without-version.msi', 'MsiViewFetch', ERROR_NO_MORE_ITEMS],
      ['not-a-package.msi', 'MsiOpenDatabase', undefined],
      ['missing.msi', 'MsiOpenDatabase', undefined],
    ];
    for (const [file, step, code] of cases) {
      const check = (error) => {
        assert.equal(error.constructor, Error);
        assert.ok(error.message.startsWith(`${step}: `), error.message);
        assert.equal(typeof error.code, 'number');
        assert.notEqual(error.code, 0);
        if (code !== undefined) {
          assert.equal(error.code, code);
          assert.equal(error.message, `${step}: ${systemText(code)}`);
        }
        return true;
      };
      assert.throws(() => helper.getVersion(fixture(file)), check, file);
      await assert.rejects(helper.getVersionAsync(fixture(file)), check, file);
    }
  });

  test('argument checks', () => {
    assert.throws(() => helper.getVersion(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => helper.getVersion(3), typeError('Incorrect data type! Expected String.'));
  });
});

describe('winGetDiskFreeSpace', () => {
  test('gives the three counts as BigInts, in both forms', async () => {
    for (const space of [winGetDiskFreeSpace('C:\\'), await winGetDiskFreeSpaceAsync('C:\\')]) {
      assert.deepEqual(Object.keys(space), ['freeBytesAvailableToCaller', 'totalBytes', 'totalFree']);
      for (const value of Object.values(space)) {
        assert.equal(typeof value, 'bigint');
      }
      assert.ok(space.totalBytes > 0n);
      assert.ok(space.totalFree <= space.totalBytes);
      assert.ok(space.freeBytesAvailableToCaller <= space.totalFree);
    }
  });

  test('a path that does not exist throws the Windows error with its code', async () => {
    const missing = `C:\\${crypto.randomUUID()}\\nowhere`;
    assert.throws(() => winGetDiskFreeSpace(missing), osFailure(/^\[ErrorCode=\d+\] \S/));
    await assert.rejects(winGetDiskFreeSpaceAsync(missing), osFailure(/^\[ErrorCode=\d+\] \S/));
  });

  test('argument checks', () => {
    assert.throws(() => winGetDiskFreeSpace(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => winGetDiskFreeSpaceAsync(1), typeError('Incorrect data type! Expected String.'));
  });
});

describe('security descriptors', () => {
  const guid = `{${crypto.randomUUID().toUpperCase()}}`;
  const keyName = `CURRENT_USER\\Software\\${guid}`;

  before(() => {
    new winRegKey(winHKCU, KEY_ALL_ACCESS).create(`Software\\${guid}\\child`);
  });

  after(() => {
    new winRegKey(winHKCU, 'Software', KEY_ALL_ACCESS).deleteTree(guid);
  });

  test('reads owner, group and DACL by default, and only what the options ask for', async () => {
    const whole = winGetPermissions(WIN_OBJ_REGISTRY, keyName);
    assert.match(whole, /^O:.+G:.+D:/);
    assert.equal(await winGetPermissionsAsync(WIN_OBJ_REGISTRY, keyName), whole);
    const daclOnly = winGetPermissions(WIN_OBJ_REGISTRY, keyName, { includeOwner: false, includeGroup: false });
    assert.match(daclOnly, /^D:/);
    const ownerOnly = winGetPermissions(WIN_OBJ_REGISTRY, keyName, { includeGroup: 0, includeDacl: '' });
    assert.match(ownerOnly, /^O:[^:]+$/);
  });

  test('a DACL written from SDDL is read back, protected from inheritance', (t) => {
    winSetPermissions(WIN_OBJ_REGISTRY, keyName, 'D:(A;;KA;;;WD)(A;;KR;;;BU)');
    const written = winGetPermissions(WIN_OBJ_REGISTRY, keyName, { includeOwner: false, includeGroup: false });
    assert.match(written, /^D:P?\(A;;KA;;;WD\)\(A;;KR;;;BU\)$/);
    // The protection flag asked for is checked on the call itself below ("the calls made ...").
    if (!written.startsWith('D:P')) {
      t.skip('Wine does not keep the protected-DACL flag of a registry key');
    }
  });

  test('the parts asked for with each option set', () => {
    // Owner 1, group 2, DACL 4, SACL 8. Wine keeps no SACL, so only the query shows the SACL is asked for.
    const cases = [
      [{}, 0x7],
      [{ includeSacl: true }, 0xf],
      [{ includeOwner: false, includeGroup: false }, 0x4],
      [{ includeDacl: 0, includeSacl: 'yes' }, 0xb],
    ];
    for (const [options, flags] of cases) {
      assert.equal(probe.securityQuery(options), flags, JSON.stringify(options));
    }
  });

  test('a recursive set reaches the whole tree, or says the system lacks the tree call', (t) => {
    try {
      winSetPermissions(WIN_OBJ_REGISTRY, keyName, 'D:(A;;KA;;;WD)', { recursive: true, keepInherited: true });
    } catch (error) {
      osFailure(/^Error calling SetNamedSecurityInfo: \[ErrorCode=120\] /, 120)(error);
      t.skip('Wine does not export TreeSetNamedSecurityInfoW: the call is checked through the seam below');
      return;
    }
    const child = winGetPermissions(WIN_OBJ_REGISTRY, `${keyName}\\child`, { includeOwner: false, includeGroup: false });
    assert.match(child, /\(A;[^;]*;KA;;;WD\)/);
  });

  test('the calls made for each option set', () => {
    const sddl = 'O:BAG:BAD:(A;;GA;;;WD)';
    const cases = [
      [{}, 'set', PROTECTED_DACL, 0],
      [{ keepInherited: true }, 'set', 0, 0],
      [{ recursive: true }, 'tree', PROTECTED_DACL, TREE_SEC_INFO_RESET],
      [{ recursive: true, resetExisting: false }, 'tree', PROTECTED_DACL, TREE_SEC_INFO_SET],
    ];
    for (const [options, call, protectedBit, action] of cases) {
      const made = probe.securityCall(sddl, options);
      assert.equal(made.call, call, JSON.stringify(options));
      // Owner 1, group 2, DACL 4; the SDDL has no SACL.
      assert.equal(made.flags >>> 0, (0x7 | protectedBit) >>> 0, JSON.stringify(options));
      assert.equal(made.action, action, JSON.stringify(options));
      assert.deepEqual([made.owner, made.group, made.dacl, made.sacl], [true, true, true, false]);
    }
    // Only the parts the SDDL names.
    const daclOnly = probe.securityCall('D:(A;;GA;;;WD)', { keepInherited: true });
    assert.equal(daclOnly.flags, 4);
  });

  test('failures name the call and carry the code', async () => {
    assert.throws(() => winSetPermissions(WIN_OBJ_REGISTRY, keyName, 'not sddl'),
      osFailure(/^Error calling ConvertStringSecurityDescriptorToSecurityDescriptor: \[ErrorCode=\d+\] /));
    const missing = `CURRENT_USER\\Software\\${guid}\\missing`;
    assert.throws(() => winGetPermissions(WIN_OBJ_REGISTRY, missing),
      osFailure(/^Error calling GetNamedSecurityInfo: \[ErrorCode=2\] /, 2));
    assert.throws(() => winSetPermissions(WIN_OBJ_REGISTRY, missing, 'D:(A;;KA;;;WD)'),
      osFailure(/^Error calling SetNamedSecurityInfo: \[ErrorCode=2\] /, 2));
    await assert.rejects(winSetPermissionsAsync(WIN_OBJ_REGISTRY, missing, 'D:(A;;KA;;;WD)'),
      osFailure(/^Error calling SetNamedSecurityInfo: \[ErrorCode=2\] /, 2));
  });

  test('a failed set frees the parsed descriptor', () => {
    // A leak would leave one block per call; other threads of the runtime make a little noise.
    const calls = 2000;
    assert.ok(probe.heapGrowthOfFailedSets(calls) < calls / 4);
  });

  test('argument checks', () => {
    const cases = [
      [() => winGetPermissions(WIN_OBJ_FILE), 'Incorrect number of arguments! Expected between 2 and 3 args!'],
      [() => winGetPermissions(WIN_OBJ_FILE, 'a', {}, 1), 'Incorrect number of arguments! Expected between 2 and 3 args!'],
      [() => winGetPermissions('1', 'a'), 'Incorrect data type! Expected Number.'],
      [() => winGetPermissions(1, 2), 'Incorrect data type! Expected String.'],
      [() => winGetPermissions(1, 'a', 5), 'Incorrect data type! Expected Object.'],
      [() => winSetPermissions(1, 'a'), 'Incorrect number of arguments! Expected between 3 and 4 args!'],
      [() => winSetPermissions(1, 'a', 'D:', {}, 1), 'Incorrect number of arguments! Expected between 3 and 4 args!'],
      [() => winSetPermissions('1', 'a', 'D:'), 'Incorrect data type! Expected Number.'],
      [() => winSetPermissions(1, 2, 'D:'), 'Incorrect data type! Expected String.'],
      [() => winSetPermissions(1, 'a', 3), 'Incorrect data type! Expected String.'],
      [() => winSetPermissionsAsync(1, 'a', 'D:', 'x'), 'Incorrect data type! Expected Object.'],
    ];
    for (const [call, message] of cases) {
      assert.throws(call, typeError(message), String(call));
    }
  });
});

describe('session queries', () => {
  test('winGetLocale gives a locale name and ignores arguments', () => {
    assert.match(winGetLocale(), /^[a-z]{2,3}(-[A-Za-z0-9]+)*$/);
    assert.equal(winGetLocale('ignored'), winGetLocale());
  });

  test('winIsRunningElevated answers what the token says and takes no arguments', () => {
    // Every process under Wine runs with an elevated token.
    assert.equal(winIsRunningElevated(), true);
    assert.throws(() => winIsRunningElevated(1), typeError('Incorrect number of arguments! Expected no args!'));
  });

  test('winOutputDebugString takes exactly one String', () => {
    assert.equal(winOutputDebugString('native_shim test line \u6F22\u5B57'), undefined);
    assert.throws(() => winOutputDebugString(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => winOutputDebugString(1), typeError('Incorrect data type! Expected String.'));
  });

  test('winSendMessageTimeout refuses a negative time-out instead of blocking for weeks', () => {
    assert.throws(() => winSendMessageTimeout('Environment', -1),
      typeError('Incorrect value! Expected a time-out of 0 or more milliseconds.'));
    assert.throws(() => winSendMessageTimeout('Environment', -2147483648),
      typeError('Incorrect value! Expected a time-out of 0 or more milliseconds.'));
    assert.equal(typeof winSendMessageTimeout('Environment', 0), 'boolean');
  });

  test('winSendMessageTimeout checks its arguments', () => {
    assert.throws(() => winSendMessageTimeout('Environment'), typeError('Incorrect number of arguments! Expected only two args!'));
    assert.throws(() => winSendMessageTimeout(1, 1), typeError('Incorrect data type! Expected String.'));
    assert.throws(() => winSendMessageTimeout('Environment', '1'), typeError('Incorrect data type! Expected Number.'));
  });
});
