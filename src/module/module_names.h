// The filter's name: the factory template's and the setup data's (what registration writes to the class
// key and the filter mapper) and the version block's description. One wide literal, because the resource
// compiler reads this file with the same preprocessor and takes wide strings.
#ifndef QUORVEL_MODULE_NAMES_H
#define QUORVEL_MODULE_NAMES_H

#define QUORVEL_FILTER_NAME L"Vexlan File Reader Filter"
// The same filter as the system's default source for MPEG audio files (filter/default_source_class.h).
#define QUORVEL_DEFAULT_SOURCE_NAME L"Vexlan File Reader Filter (default source)"

#endif
