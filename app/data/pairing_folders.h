#pragma once
// The folders a pairing may link: rules shared by the pairing form, the
// setup import and the runs. The home folder is given by the caller; the
// disk is only asked whether two paths reach the same folder.

#include <optional>
#include <string_view>

namespace tw::data {

// Why a local folder cannot be a pairing's root.
enum class LocalFolderProblem {
  // Empty, relative (".", "docs", "../../etc") or holding "." or ".."
  // segments: which folder it names would depend on the process, or it
  // would not be the folder it reads as.
  notAbsolute,
  // "/" (also "//"), or a link to it: the pairing would take in the whole
  // file system.
  fileSystemRoot,
  // The home folder itself: its path (trailing slashes aside) or any path
  // that reaches the same folder, such as a link to it or, when the home
  // folder's path is a link, the folder it leads to.
  homeFolder,
};

// The first rule `path` breaks, none when it may be a pairing's root.
// `homeFolder` empty skips the home-folder rule. Folders are told apart by
// their device and inode where both paths exist, by their text otherwise.
std::optional<LocalFolderProblem> localFolderProblem(std::string_view path, std::string_view homeFolder);

// True when a "/"-separated piece of the remote folder (white space at its
// ends trimmed, as the providers do) is "." or "..": a
// server would resolve it and list or change a folder outside the base
// path ("../bob" under "/alice/" is "/bob/").
bool hasDotSegment(std::string_view remoteFolder);

}  // namespace tw::data
