// Whether a result a step stored can be used again: it is there, this
// process may open it, and it reads whole as what its name says.  The
// steps and the panels of the processing modules ask this one question, so
// that a result cut short or changed is offered by none of them and made
// again by its step, and a result another user's file mode keeps from this
// one is named with the system's reason instead of being taken for missing.
#pragma once

#include <string>

namespace tarn {

enum class StoredState {
  Missing,    // no file of that name
  Reads,      // it reads whole
  NotOpened,  // there, but it cannot be opened (reason: the system's)
  Damaged     // it opens, but does not read whole (reason: the reader's)
};

struct StoredCheck {
  StoredState state = StoredState::Missing;
  std::string reason;  // empty for Missing and Reads
};

// Only whether the file is there and opens for reading (Reads then means
// "opens"): what a step asks before it reads its inputs.
StoredCheck CheckStoredFileOpens(const std::string& path);

// Reads the file whole as a transformation (".trsf"), a covariance table
// ("covariancesPure.txt", "covariancesPVE.txt"), a table of numbers (other
// ".txt") or an image.  A file found to read is not read again while it
// stays the same file (its size and times unchanged).
StoredCheck CheckStoredResult(const std::string& path);

// "The file <path> cannot be read: <reason>", the text the modules show.
std::string StoredResultNotRead(const std::string& path, const std::string& reason);

// "The transformation file <path> cannot be read: <why>.", for a matrix
// whose read failed: why it is missing, cannot be opened or holds none.
std::string TransformationNotRead(const std::string& path);

}  // namespace tarn
