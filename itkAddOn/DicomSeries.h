// The series source of the DICOM scan: a folder walk that visits each folder
// once, the header records of the readable DICOM files, their grouping into
// series and the slice order within a series.
#ifndef LUMIVEX_ITKADDON_DICOMSERIES_H
#define LUMIVEX_ITKADDON_DICOMSERIES_H

#include "itkAddOn/DicomHeader.h"

#include <string>
#include <vector>

namespace lumivex
{

// Regular files under folder (and, when recursive, under its sub-folders to
// any depth), names sorted within each folder.  Links are followed, but each
// folder (device and inode) is visited once, so a link back to a parent adds
// nothing; unreadable entries are skipped.
std::vector<std::string>
ListFolderFiles(const std::string &folder, bool recursive);

struct DicomSeries
{
  std::string     id; // Series Instance UID refined by the series details
  DicomHeaderList headers;
};

// The identifier of a header's series: Series Instance UID, then "." and the
// Series Number, Sequence Name, Slice Thickness, Rows and Columns that are
// present, with every character but letters, digits and "." removed.
std::string
SeriesIdentifier(const DicomHeader &header);

// Groups the headers that hold pixel data into series, in ascending byte
// order of their identifiers; within a series the headers keep their order.
std::vector<DicomSeries>
GroupSeries(const DicomHeaderList &headers);

// Orders a series' headers: by distance along the first header's normal when
// every header has a position and orientation and all distances differ; else
// by Instance Number when every header has one and all differ; else by path.
void
OrderFileList(DicomHeaderList &headers);

// A gap in the slice positions of a series: neighbouring slices at these
// distances along the first slice's normal (in mm), farther apart than the
// series' step allows.
struct SliceGap
{
  double      from = 0;
  double      to = 0;
  double      step = 0;    // the series' step
  std::size_t missing = 0; // grid positions without a slice between them
};

// Where the slices of a series lie along the first slice's normal, and
// whether one volume can hold each of them at its acquired position.
struct SlicePlacement
{
  enum Kind
  {
    Unknown,         // fewer than two slices, or a position or orientation absent
    Regular,         // every slice on one grid of equal steps; gaps are missing positions
    SharedPositions, // several slices at one position (repetitions, interlaced)
    Uneven,          // a step that is no whole number of the series' step
    Sparse,          // more grid positions missing than slices present
    OtherPlanes      // slices of different orientations
  };
  Kind                     kind = Unknown;
  double                   step = 0;      // mm between neighbouring grid positions
  std::size_t              positions = 0; // distinct positions
  std::size_t              depth = 0;     // grid positions from the first slice to the last (Regular)
  std::vector<std::size_t> index;         // each header's grid position, in the list's order (Regular)
  // Regular: the runs of missing positions.  Uneven: the step that is off
  // the grid.  Sparse: the whole span.
  std::vector<SliceGap> gaps;
};

// Places a series' slices on the grid of its step: the smallest step
// between distinct positions, refined over the whole span.  A slice within
// a twentieth of a step of its grid position is on it; positions within
// 0.001 mm are one position.  A grid is kept only while it holds at
// most twice as many positions as slices.  Spacing Between Slices plays no
// part: some makers write the gap between slabs there, not the step.
SlicePlacement
PlaceSlices(const DicomHeaderList &headers);

// Names the file of a slice that no header read accepts: the attributes of
// its series identifier and its SOP Instance UID, each found by its tag and
// a fitting length among the file's first bytes, in either little-endian
// encoding.  The damage that stopped the reads may lie anywhere before
// them.  True when the file looks like DICOM (its preamble, or a data set
// from its first byte that holds a Series Instance UID); such a header
// names a loss and never reads a slice.  Other files are read no further
// than their first 132 bytes.
bool
NameUnreadableFile(const std::string &path, DicomHeader &header);

} // namespace lumivex

#endif
