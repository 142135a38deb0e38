// Type declarations for the native_shim add-on (native_shim.node), loaded by the main service's
// JavaScript runtime on Windows.
//
// Conventions shared by every export:
// - A wrong argument count or type throws a TypeError before anything is done, with a fixed text such as
//   "Incorrect number of arguments! Expected only one arg!" or "Incorrect data type! Expected String.".
// - A failed Windows call throws an Error. Registry failures read "<fixed text>: <system text>"; other
//   calls read "[ErrorCode=<code>] <system text>", possibly after a "<prefix>: ".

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
