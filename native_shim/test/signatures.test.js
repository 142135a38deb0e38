'use strict';
// winCryptoHelper on files signed at test time by a test CA's leaf "Tand Test Games" (make-fixtures.sh).
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { shim, probe, fixture, typeError } = require('./shim.js');

const { winCryptoHelper, WINFILENOTSIGNED, WINFILENOTFOUND } = shim;
const SIGNER = 'Tand Test Games';
const TRUST_E_NOSIGNATURE = 0x800b0100 | 0;
const TRUST_E_BAD_DIGEST = 0x80096010 | 0;
const UNKNOWN_SIGNER = -1000;

const files = {
  signed: fixture('signed.dll'),
  unsigned: fixture('unsigned.dll'),
  tampered: fixture('tampered.dll'),
  otherSigned: fixture('other-signed.dll'),
  missing: fixture('missing.dll'),
};

before(() => {
  // Trusted as it would be on a machine of the maker; Wine would accept the chain even without it.
  probe.trustRoot(fs.readFileSync(fixture('ca.der')));
});

describe('verifyFiles', () => {
  const helper = new winCryptoHelper();

  test('reports each path in order, and goes on after a missing file', () => {
    const paths = [files.signed, files.missing, files.unsigned, files.tampered];
    assert.deepEqual(helper.verifyFiles(paths), [
      { trusted: true },
      { trusted: false, reason: WINFILENOTFOUND },
      { trusted: false, reason: TRUST_E_NOSIGNATURE },
      { trusted: false, reason: TRUST_E_BAD_DIGEST },
    ]);
  });

  test('a signer list accepts only an exact signer name', () => {
    const cases = [
      [files.signed, [SIGNER], { trusted: true }],
      [files.signed, ['Someone Else', SIGNER], { trusted: true }],
      [files.signed, [SIGNER.toLowerCase()], { trusted: false, reason: UNKNOWN_SIGNER }],
      [files.signed, [SIGNER.toUpperCase()], { trusted: false, reason: UNKNOWN_SIGNER }],
      [files.signed, [`${SIGNER} `], { trusted: false, reason: UNKNOWN_SIGNER }],
      [files.otherSigned, [SIGNER], { trusted: false, reason: UNKNOWN_SIGNER }],
      [files.unsigned, [SIGNER], { trusted: false, reason: UNKNOWN_SIGNER }],
      [files.missing, [SIGNER], { trusted: false, reason: WINFILENOTFOUND }],
      [files.signed, [], { trusted: true }],
    ];
    for (const [file, signers, expected] of cases) {
      assert.deepEqual(helper.verifyFiles([file], signers), [expected], `${path.basename(file)} ${JSON.stringify(signers)}`);
    }
  });

  test('elements are converted to strings', () => {
    assert.deepEqual(helper.verifyFiles([{ toString: () => files.signed }], [{ toString: () => SIGNER }]),
      [{ trusted: true }]);
  });

  test('the file cannot be swapped or written between the check and the reading of its signer', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-swap-'));
    try {
      const target = path.join(dir, 'target.dll');
      const replacement = path.join(dir, 'replacement.dll');
      fs.copyFileSync(files.signed, target);
      fs.copyFileSync(files.otherSigned, replacement);
      const result = probe.verifyWithSwap(target, replacement, SIGNER);
      assert.deepEqual(result, { replaced: false, writable: false, trusted: true });
      // Once the call is over the file is free again.
      fs.renameSync(replacement, target);
      assert.deepEqual(helper.verifyFiles([target], [SIGNER]), [{ trusted: false, reason: UNKNOWN_SIGNER }]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the promise form gives the same results', async () => {
    const paths = [files.signed, files.missing, files.unsigned];
    assert.deepEqual(await helper.verifyFilesAsync(paths, [SIGNER]), helper.verifyFiles(paths, [SIGNER]));
  });

  test('argument checks', () => {
    const cases = [
      [() => helper.verifyFiles(), 'Incorrect number of arguments! Expected between 1 and 2 args!'],
      [() => helper.verifyFiles([], [], []), 'Incorrect number of arguments! Expected between 1 and 2 args!'],
      [() => helper.verifyFiles(files.signed), 'Incorrect data type! Expected Array.'],
      [() => helper.verifyFiles([files.signed], SIGNER), 'Incorrect data type! Expected Array.'],
      [() => helper.verifyFilesAsync('x'), 'Incorrect data type! Expected Array.'],
    ];
    for (const [call, message] of cases) {
      assert.throws(call, typeError(message), String(call));
    }
  });
});

describe('getSignatureCompanyName', () => {
  const helper = new winCryptoHelper('extra', 'arguments', 'ignored');

  test('names the signer, or says why not', () => {
    const cases = [
      [files.signed, { success: true, companyName: SIGNER }],
      // Not verified here: a tampered file still names its signer.
      [files.tampered, { success: true, companyName: SIGNER }],
      [files.otherSigned, { success: true, companyName: 'Other Test Publisher' }],
      [files.unsigned, { success: false, reason: WINFILENOTSIGNED }],
      [files.missing, { success: false, reason: WINFILENOTFOUND }],
    ];
    for (const [file, expected] of cases) {
      assert.deepEqual(helper.getSignatureCompanyName(file), expected, path.basename(file));
    }
  });

  test('the promise form gives the same result', async () => {
    assert.deepEqual(await helper.getSignatureCompanyNameAsync(files.signed), { success: true, companyName: SIGNER });
    assert.deepEqual(await helper.getSignatureCompanyNameAsync(files.missing), { success: false, reason: WINFILENOTFOUND });
  });

  test('argument checks', () => {
    assert.throws(() => helper.getSignatureCompanyName(), typeError('Incorrect number of arguments! Expected only one arg!'));
    assert.throws(() => helper.getSignatureCompanyName(1), typeError('Incorrect data type! Expected String.'));
    assert.throws(() => helper.getSignatureCompanyNameAsync(1), typeError('Incorrect data type! Expected String.'));
  });
});
