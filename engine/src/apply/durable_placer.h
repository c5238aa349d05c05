#pragma once
// Puts finished downloads in their place so that a power cut cannot undo
// them behind the index's back: each file's bytes are flushed to the disk
// before it takes its name, its folder is flushed after the rename, and only
// then is its index row written. Otherwise the disk may keep the row (which
// says the file is in step) but not the bytes, and the next run would read
// the empty or short file as a local edit and send it over the good version.
//
// Flushing one file at a time costs a commit of the file system's journal
// each; the placer takes the downloads that finished meanwhile as one batch
// on a thread of its own, flushes their files side by side (the file system
// joins such flushes into few commits), each folder once, and writes the
// batch's rows in one transaction, while the transfers go on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/apply/local_tree.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

class DurablePlacer {
 public:
  // One download written whole under a temporary name.
  struct Job {
    LocalTree::Parent target;  // the folder and the name the file takes
    std::string tempName;      // the temporary in that folder
    UniqueFd file;             // the temporary, still open: flushed, then closed here
    // The file's index row as it will be once in place, noted before the
    // rename (see NoteRows).
    IndexEntry row;
    // Once the bytes are on disk: puts the temporary in place (and may
    // refuse to) and answers the file's index row.
    std::function<IndexEntry(const LocalTree::Parent& target, const std::string& tempName)> place;
    // Called once, on the placer's thread: with none when the row is in,
    // else with why the file was not placed or recorded. Not called for a
    // job dropped by a stop.
    std::function<void(std::exception_ptr)> ended;
  };
  // Writes a batch's rows, all or none.
  using WriteRows = std::function<void(const std::vector<IndexEntry>&)>;
  // Notes the rows of a batch's files before any of them takes its name, so
  // that a process killed between a rename and the rows leaves a record of
  // which version each placed file is.
  using NoteRows = std::function<void(const std::vector<IndexEntry>&)>;

  DurablePlacer(WriteRows writeRows, NoteRows noteRows, std::stop_token stop);
  // Drops what was not placed yet (its temporaries removed) and stops.
  ~DurablePlacer();
  DurablePlacer(const DurablePlacer&) = delete;
  DurablePlacer& operator=(const DurablePlacer&) = delete;

  // Thread-safe.
  void add(Job job);
  // Waits until every job added so far has ended. Once a stop is requested,
  // the jobs still waiting are dropped (their temporaries removed).
  void drain();

  // Flushes the bytes of an open file to the disk; FileSystemError names
  // `path` when that fails.
  static void flushFile(int fd, const std::string& path);
  // Flushes a folder's entries (a rename into it) to the disk.
  static void flushFolder(const LocalTree::Folder& folder);

 private:
  void work();
  void placeBatch(std::vector<Job>& batch);

  WriteRows writeRows_;
  NoteRows noteRows_;
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace tw::engine
