// What NewFile.cpp asks of the system, one source per system.
#pragma once

#include <string>

#include "NewFile.h"

namespace newfile::sys {

// The separator test for names on this system.
bool isSeparator(char c);

// The longest name (one path component) the folder takes, in bytes of UTF-8.
size_t nameLimit(const std::string& folder);

// The reason the last platform::createFile failed, as this tool words it;
// "" when the name was taken (another one is tried).
std::string createFailureText();

// The system's text for the last failed call.
std::string errorText();

// Renames without replacing unless asked; what failed, if it did.
std::optional<MoveFailure> rename(const std::string& from, const std::string& to, bool replace);

// The folder's entries onto the disk; the system's text if they did not go.
Problem flushFolderOf(const std::string& target);

// Why a name Windows keeps for a device cannot be created there, if it is one.
Problem deviceNameProblem(const std::u16string& name);

// What a signal says in each state the file can be found in: still at its
// temporary name (kept), gone before anything reached it (empty), renamed
// into place (done). start and end (make's first two) frame each sentence,
// as the system's console wants them.
struct SignalNotes {
    std::string start, end;
    std::string kept, empty, done;
    void make(std::string first, std::string last, const std::string& path, const std::string& target,
              const std::string& alsoTrue);
    // done says inPlace instead, when given.
    void setDone(const std::string& inPlace);
};

// The sentence the signals print for the temporary file at path, written
// for target, with alsoTrue after it; installed until dropNote.
void noteSignals(const std::string& path, const std::string& target, OnSignal onSignal, const std::string& alsoTrue);
// The rename is under way: a signal from here on finds the file either
// still at path or already at target, and says which (inPlace: the words
// for the latter, "" for the default ones).
void noteMoving(const std::string& inPlace);
void dropNote();

}  // namespace newfile::sys
