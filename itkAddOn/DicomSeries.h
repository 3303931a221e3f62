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
  double from = 0;
  double to = 0;
  double step = 0; // the series' step
};

// The gaps of a series: steps between neighbouring positions of more than
// 1.5 times the series' step, which is its smallest step between distinct
// positions, or, with only two of them, its Spacing Between Slices
// (0018,0088).  Repeated positions (interlaced series) are no gap.  Empty
// when a header lacks a position or orientation.
std::vector<SliceGap>
FindSliceGaps(const DicomHeaderList &headers);

} // namespace lumivex

#endif
