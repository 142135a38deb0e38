#pragma once
// Path text helpers. Paths are UTF-8 with '\' as separator after normalisation. Nothing here touches the
// file system.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Joins the parts with one '\' between each two and normalises the result: an upper-case drive letter,
// "X:" alone becomes the drive root "X:\", '/' and '\' both separate, empty components and "." are dropped,
// ".." removes the last written component (never the drive root; dropped above a rooted path, kept in a
// relative one), no trailing or repeated separators. Leading separators of a path without a drive are
// dropped. One part only normalises. A null list (Strs) or a count of 0 (Len) is fatal.
std::string JoinPaths(const std::string_view* Strs, size_t Len);
inline std::string JoinPaths(std::initializer_list<std::string_view> Parts)
{
    return JoinPaths(Parts.begin(), Parts.size());
}

// The path without its last component and without the separators ('\' or '/') before it; empty text when
// the path has no separator.
std::string ParentPath(std::string_view Path);

// The text from the last '.' after the last '\' (the '.' included), or empty text.
std::string Extension(std::string_view Path);
