// Type declarations for the native_shim add-on (native_shim.node), loaded by the main service's
// JavaScript runtime on Windows.
//
// Conventions shared by every export:
// - A wrong argument count or type throws a TypeError before anything is done, with a fixed text such as
//   "Incorrect number of arguments! Expected only one arg!" or "Incorrect data type! Expected String.".
// - A failed Windows call throws an Error ({@link WinError}) whose numeric `code` is the Windows error.
//   Registry failures read "<fixed text>: <system text>"; other calls read
//   "[ErrorCode=<code>] <system text>", possibly after a "<prefix>: ".
// - Calls that wait on the disk have a promise form beside the synchronous one, named with "Async":
//   winCryptoHelper.verifyFilesAsync and getSignatureCompanyNameAsync, winMSIHelper.getVersionAsync,
//   winGetDiskFreeSpaceAsync, winGetPermissionsAsync, winSetPermissionsAsync. They run on the runtime's
//   worker pool and reject with the Error the synchronous form would throw.

/** An Error thrown (or a promise rejected) for a failed Windows call. */
export interface WinError extends Error {
  /** The Windows error code (for installer steps, the step's status). */
  code: number;
}

// ---- Job objects --------------------------------------------------------------------------------

declare const jobHandleBrand: unique symbol;
/**
 * A job-object handle made by {@link winCreateJobObject}: an External value. It stays open until passed
 * to {@link winCloseHandle}, even when the script drops it (the job object keeps its name). A closed
 * handle is refused ("The handle was closed already!", code 6); Externals of other add-ons are refused
 * with a TypeError.
 */
export type WinJobHandle = object & { readonly [jobHandleBrand]: true };

/**
 * Creates a named job object. Throws "A Job Object with name <name> already exists!" (code 183) when one
 * of that name exists.
 */
export function winCreateJobObject(name: string): WinJobHandle;
/** Puts the process into the job. */
export function winAssignProcessToJobObjectByPID(job: WinJobHandle, pid: number): void;
/** Closes the job handle; it cannot be used afterwards. */
export function winCloseHandle(handle: WinJobHandle): void;

/** Called once per event, on the script thread; the first argument is always null. */
export type WinWatchCallback<Item> = (error: null, stillWatching: boolean, item: Item) => void;

/**
 * Watches job objects that somebody else created until their last process ends; the callback receives
 * the job's name. Waits on a thread of its own (no worker-pool thread). While it runs it keeps the
 * process alive; once cancelled (or collected) it does not. A callback that throws does not stop it.
 */
export class winTrackJobObjectsWorker {
  constructor(callback: WinWatchCallback<string>);
  /**
   * Throws "A job object with name <name> does not exists! Error Code - <code>" when no such job exists
   * (nothing is created), or "The track job objects worker process was terminated! Create new worker
   * instance!" after cancel.
   */
  addJobObject(name: string): void;
  /** Stops watching; the callback is never called again. A second call does nothing. */
  cancel(): void;
}

// ---- Processes ------------------------------------------------------------------------------------

/**
 * Watches processes until they exit; the callback receives the process id. At most 63 processes per
 * worker at a time (a 64th is refused with an Error). Waits on a thread of its own; while it runs it
 * keeps the process alive, once cancelled (or collected) it does not. A callback that throws does not
 * stop it.
 */
export class winTrackProcessesWorker {
  constructor(callback: WinWatchCallback<number>);
  /**
   * Throws "[ErrorCode=...] ..." when the process cannot be opened, or "The track processes worker
   * process was terminated! Create new worker instance!" after cancel.
   */
  addProcessId(pid: number): void;
  /** Stops watching; the callback is never called again. A second call does nothing. */
  cancel(): void;
}

export interface WinProcessEntry {
  /** Full path of the process's main module, or "<unknown>" when it cannot be read. */
  cmd: string;
  pid: number;
}

/**
 * The running processes: each iteration takes a fresh list and yields the entries from the last
 * enumerated id to the first. Throws "Can not enum processes!" when the list cannot be taken.
 */
export function winPs(): Iterable<WinProcessEntry>;

// ---- Session --------------------------------------------------------------------------------------

/** Broadcasts WM_SETTINGCHANGE for the area (e.g. "Environment"); whether the broadcast succeeded. */
export function winSendMessageTimeout(area: string, timeoutMs: number): boolean;
/** Whether the process token is elevated. */
export function winIsRunningElevated(): boolean;

/** Root key numbers accepted by {@link winRegKey}. */
export type WinRootKey = 0 | 1 | 2 | 3;

/** HKEY_LOCAL_MACHINE. */
export const winHKLM: 0;
/** HKEY_CURRENT_USER. */
export const winHKCU: 1;
/** HKEY_CLASSES_ROOT. */
export const winHKCR: 2;
/** HKEY_USERS. */
export const winHKU: 3;

/** KEY_READ (0x20019). */
export const WIN_KEY_READ: 131097;
/** KEY_WRITE (0x20006). */
export const WIN_KEY_WRITE: 131078;
/** KEY_WOW64_64KEY (0x100): the 64-bit registry view. */
export const WIN_KEY_WOW64_64KEY: 256;
/** KEY_WOW64_32KEY (0x200): the 32-bit registry view. */
export const WIN_KEY_WOW64_32KEY: 512;
/** Read, write and the 32-bit registry view (0x2021F). */
export const WIN32REGISTRY_VIEW: 131615;
/** Read, write and the 64-bit registry view (0x2011F). */
export const WIN64REGISTRY_VIEW: 131359;

/** Type names reported by {@link winRegKey.enumerateValues}. */
export type WinRegistryTypeName =
  | 'REG_SZ'
  | 'REG_EXPAND_SZ'
  | 'REG_BINARY'
  | 'REG_DWORD'
  | 'REG_MULTI_SZ'
  | 'REG_QWORD'
  | 'Unknown/unsupported registry type';

export interface WinRegistryValueInfo {
  name: string;
  type: WinRegistryTypeName;
}

/**
 * One open registry key below a root, with a fixed access mask used for every open and create made
 * through the instance. Subkey paths given to open, tryOpen and create are relative to the root; the
 * value methods work on the key opened last. The key is closed by close() or when the instance is
 * collected. A name containing a NUL character is refused ("... failed.: " + the system text for
 * ERROR_INVALID_PARAMETER).
 */
export class winRegKey {
  /** Opens the root key itself, for reading and writing (access 0x2001F). */
  constructor(root: WinRootKey);
  /** Opens the root key itself with the given access mask. */
  constructor(root: WinRootKey, access: number);
  /** Opens subKey below the root with the given access mask. Throws "RegOpenKeyEx failed.: ..." when it cannot. */
  constructor(root: WinRootKey, subKey: string, access: number);

  /** Opens subKey below the root; throws "RegOpenKeyEx failed.: ..." and keeps the current key on failure. */
  open(subKey: string): void;
  /** Like open, but answers false (keeping the current key) instead of throwing for a registry failure. */
  tryOpen(subKey: string): boolean;
  /** Creates (or opens) subKey below the root and makes it the current key. */
  create(subKey: string): void;
  /** Closes the current key. Value methods then fail until the next open or create. */
  close(): void;

  getStringValue(name: string): string;
  setStringValue(name: string, value: string): void;
  /** The value as an unsigned 32-bit number. */
  getDWordValue(name: string): number;
  /** Writes the low 32 bits of the integer value; a negative value throws a TypeError. */
  setDWordValue(name: string, value: number): void;
  /** Whether the current key has a value of exactly this name (case-sensitive). */
  doesValueExist(name: string): boolean;
  /** The names of the direct subkeys of the current key. */
  enumerateSubKeys(): string[];
  /** The values of the current key with their type names. */
  enumerateValues(): WinRegistryValueInfo[];
  deleteValue(name: string): void;
  /** Deletes subKey of the current key with everything below it. */
  deleteTree(subKey: string): void;
}

// ---- Signatures -----------------------------------------------------------------------------------

/** Reason: no signer name could be read from the file. */
export const WINFILENOTSIGNED: 1;
/** Reason: the file cannot be opened for reading. */
export const WINFILENOTFOUND: 2;

export interface WinTrustResult {
  trusted: boolean;
  /**
   * When not trusted: 2 (file not found), the signed WinVerifyTrust status (e.g. -2146762496 for no
   * signature), or -1000 when a signer list was given and the file's signer is not in it.
   */
  reason?: number;
}

export type WinSignerResult = { success: true; companyName: string } | { success: false; reason: 1 | 2 };

export class winCryptoHelper {
  constructor();
  /**
   * Verifies each file's Authenticode signature (no revocation check). With signers, the signer's name
   * must equal one of them exactly (case-sensitive). Never throws for a missing or unsigned file.
   */
  verifyFiles(paths: unknown[], signers?: unknown[]): WinTrustResult[];
  /** verifyFiles on the worker pool. */
  verifyFilesAsync(paths: unknown[], signers?: unknown[]): Promise<WinTrustResult[]>;
  /** The signer's simple display name, read without verifying the signature. */
  getSignatureCompanyName(path: string): WinSignerResult;
  /** getSignatureCompanyName on the worker pool. */
  getSignatureCompanyNameAsync(path: string): Promise<WinSignerResult>;
}

// ---- Debugger output and locale -----------------------------------------------------------------

/** Writes the text to the debugger output. */
export function winOutputDebugString(text: string): void;
/** The user's default locale name, e.g. "en-US". */
export function winGetLocale(): string;

// ---- Disk space and security descriptors ----------------------------------------------------------

export interface WinDiskSpace {
  freeBytesAvailableToCaller: bigint;
  totalBytes: bigint;
  totalFree: bigint;
}

/** Space of the volume holding the path. Throws "[ErrorCode=...] ..." when it cannot be read. */
export function winGetDiskFreeSpace(path: string): WinDiskSpace;
/** winGetDiskFreeSpace on the worker pool. */
export function winGetDiskFreeSpaceAsync(path: string): Promise<WinDiskSpace>;

/** Object types of {@link winGetPermissions} and {@link winSetPermissions}. */
export const WIN_OBJ_FILE: 1;
export const WIN_OBJ_REGISTRY: 4;
export const WIN_OBJ_REGISTRY32: 12;
export const WIN_OBJ_REGISTRY64: 13;
export type WinObjectType = 1 | 4 | 12 | 13;

export interface WinGetPermissionsOptions {
  /** Default true. */
  includeOwner?: boolean;
  /** Default true. */
  includeGroup?: boolean;
  /** Default true. */
  includeDacl?: boolean;
  /** Default false. */
  includeSacl?: boolean;
}

export interface WinSetPermissionsOptions {
  /** Apply to the whole tree below the object. Default false. */
  recursive?: boolean;
  /** Keep inherited entries (do not protect the DACL and SACL). Default false. */
  keepInherited?: boolean;
  /** With recursive: reset the tree's descriptors rather than merge. Default true. */
  resetExisting?: boolean;
}

/**
 * The object's security descriptor in SDDL form. Names follow the Windows object-name rules, e.g.
 * "C:\\dir\\file" or "CURRENT_USER\\Software\\Key". Throws "Error calling GetNamedSecurityInfo: ...".
 */
export function winGetPermissions(objectType: WinObjectType, name: string, options?: WinGetPermissionsOptions): string;
/** winGetPermissions on the worker pool. */
export function winGetPermissionsAsync(
  objectType: WinObjectType, name: string, options?: WinGetPermissionsOptions): Promise<string>;
/**
 * Sets the parts of the object's security descriptor that the SDDL text holds. Throws "Error calling
 * <call>: [ErrorCode=...] ...". A recursive set fails with code 120 where the system lacks the tree call.
 */
export function winSetPermissions(
  objectType: WinObjectType, name: string, sddl: string, options?: WinSetPermissionsOptions): void;
/** winSetPermissions on the worker pool. */
export function winSetPermissionsAsync(
  objectType: WinObjectType, name: string, sddl: string, options?: WinSetPermissionsOptions): Promise<void>;

// ---- Installer databases --------------------------------------------------------------------------

export class winMSIHelper {
  constructor();
  /**
   * The package's ProductVersion property. Throws "<step>: <system text>" with the step's status as
   * `code`; a package without the property fails at "MsiViewFetch" (code 259).
   */
  getVersion(path: string): string;
  /** getVersion on the worker pool. */
  getVersionAsync(path: string): Promise<string>;
}
