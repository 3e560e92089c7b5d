// What the key poster has changed on the X server and not yet put back, kept in a small file so
// that the next start can repair it when the process was killed before it could.
//
// While the poster sends keys it holds some down (Shift for capitals, the keys of a posted
// chord), may switch Caps Lock off, and puts keysyms on spare keycodes (those without symbols).
// Before it changes any of that it writes what it may change here; once everything is back it
// removes the file. A file found at start whose process is gone describes a run that died in
// the middle; the poster then puts back what the file names and nothing else:
//
// - a recorded key is let go only when the server's XTest device holds it and no keyboard does
//   (XTest keys are synthetic, a keyboard's key is the user's);
// - a recorded spare keycode is emptied again only when every keysym it carries is one the run
//   put there, it has the shape the poster gives spares (one group of two levels) and it is no
//   modifier key; a keycode someone else remapped stays as it is;
// - Caps Lock is locked again when the run had switched it off and it is still off;
// - the keyboard group the run found is locked again when the run had locked another.
//
// The file lives in the user's runtime directory, one per X display:
// "vantrel-keys-<display>.json".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vantrel::platform::linux_x11 {

struct KeyJournalRecord {
  int64_t pid = 0;
  // Keycodes the run may hold down through XTest.
  std::set<unsigned> keys;
  // The run switched Caps Lock off (it was on).
  bool capsLockOff = false;
  // The keyboard group the run locked another group over, or -1 when it locked none.
  int group = -1;
  // Spare keycodes (without symbols before the run) and the keysyms the run may put on each.
  std::map<unsigned, std::set<uint32_t>> spares;

  bool empty() const { return keys.empty() && !capsLockOff && group < 0 && spares.empty(); }
  // Everything `other` names is named here too.
  bool covers(const KeyJournalRecord& other) const;
  void merge(const KeyJournalRecord& other);
};

class KeyJournal {
 public:
  // The journal of the X display named `displayName` (for example ":0" or "host:1.0").
  explicit KeyJournal(const std::string& displayName);

  const std::string& path() const { return path_; }

  // Replaces the file with `record` in one step. False when it cannot be written.
  bool write(const KeyJournalRecord& record);
  void remove();
  // The record in the file; none when there is no file or it is not a journal. Only keycodes
  // 8 to 255 are read.
  std::optional<KeyJournalRecord> read() const;

  // Whether the process that wrote `record` still runs (another running instance of this
  // program); a file of a process that is gone describes a run to repair.
  static bool writerAlive(const KeyJournalRecord& record);

 private:
  std::string path_;
};

}  // namespace vantrel::platform::linux_x11
