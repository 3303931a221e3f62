// lumivex-image-reader: the process in which the decoders of other
// libraries read files from outside (see itkAddOn/ImageReaderProcess.h).
// The program starts it; it is not meant to be run by hand.

#include "itkAddOn/ImageReaderProcess.h"

// Registers ITK's image IOs with the object factory, as in the program.
#include <itkImageFileReader.h>

int
main(int argc, char **argv)
{
  return lumivex::ImageReaderMain(argc, argv);
}
