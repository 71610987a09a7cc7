// The records, enumerations and flag values of the streaming runtime, with the Windows layouts and values.
#pragma once

#include "platform/native/com/com_interfaces.h"

using REFERENCE_TIME = LONGLONG;
using LPREFERENCE_TIME = REFERENCE_TIME*;
using HSEMAPHORE = DWORD_PTR;
using HEVENT = DWORD_PTR;

// Sizes of the fixed name arrays below, terminator included: 128 leaves room for 127 characters.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;

// formattype says which structure pbFormat points to, and cbFormat gives its size. A plain
// assignment copies the pointers only, so both records would share one format block and one pUnk
// reference; a real copy duplicates the block and adds a reference.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
using _AMMediaType = AM_MEDIA_TYPE;

enum PIN_DIRECTION {
  PINDIR_INPUT = 0,
  PINDIR_OUTPUT = 1,
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved ahead of the address that a sample's GetPointer returns; cbBuffer does not
  // include them.
  LONG cbPrefix;
};

struct PIN_INFO {
  // Carries a reference when filled in by QueryPinInfo, so the caller releases it.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

enum FILTER_STATE {
  State_Stopped = 0,
  State_Paused = 1,
  State_Running = 2,
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

enum QualityMessageType {
  Famine = 0,
  Flood = 1,
};

struct Quality {
  QualityMessageType Type;
  // In thousandths of the current rate: 1000 keeps it, 500 asks for half the data and 2000 for
  // twice as much.
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // The low two bits are one number from 0 to 3, not separate flags, so mask before comparing. For
  // 0x9, masking gives 1, absolute positioning, and the remaining 0x8 is AM_SEEKING_ReturnTime.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20,
};

enum AM_SEEKING_SEEKING_CAPABILITIES {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};

// Sample property flags.
enum tagAM_SAMPLE_PROPERTY_FLAGS {
  AM_SAMPLE_SPLICEPOINT = 0x1,
  AM_SAMPLE_PREROLL = 0x2,
  AM_SAMPLE_DATADISCONTINUITY = 0x4,
  AM_SAMPLE_TYPECHANGED = 0x8,
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
  // This and AM_STREAM_CONTROL are stream identifiers, not property bits. AM_STREAM_CONTROL has
  // the same value as AM_SAMPLE_SPLICEPOINT, so the two sets must not be combined.
  AM_STREAM_MEDIA = 0,
  AM_STREAM_CONTROL = 1,
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Higher merit is tried first when a graph is built automatically. Filters at MERIT_DO_NOT_USE or
// below are passed over there, which includes both compressor values.
enum {
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050,
};

// Filter mapper registration records.
struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// The four BOOL members of REGFILTERPINS as bits of REGFILTERPINS2::dwFlags: a pin with bOutput
// and bMany set becomes 0x8 | 0x4 = 0xC.
enum {
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8,
};

struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  // Both members share storage but point to records of different layout, so dwVersion must be read
  // before either is used.
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// Filter graph event codes.
#define EC_SYSTEMBASE 0x00
// Codes from here up are free for applications; the lower ones belong to the system.
#define EC_USER 0x8000
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_STARVATION 0x17
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_FILE_CLOSED 0x44
#define EC_ERRORABORTEX 0x45
#define EC_EOS_SOON 0x46
#define EC_CLOCK_UNSET 0x51
