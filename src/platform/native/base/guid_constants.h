// The class, interface, media-type and category identifiers the system names, with their Windows values.
// Declared here, defined once in guid_constants.cpp.
#pragma once

#include "platform/native/base/win_types.h"

// Defines a GUID constant in the including translation unit (every unit sees the same value).
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// The value is not visible to including units, so these constants cannot be read in a constant
// expression such as a static_assert or a case label. A name made with DEFINE_GUID can be read in
// a static_assert.
extern const GUID GUID_NULL;
// An alias and not a second object, so it also shares the address of GUID_NULL.
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// COM
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IPersist;
extern const IID IID_IPersistStream;
extern const IID IID_IMoniker;
extern const IID IID_IEnumMoniker;

// DirectShow interfaces
extern const IID IID_IMediaFilter;
// IID, CLSID and GUID are aliases of one type, so the compiler accepts an interface identifier
// where a class identifier is meant.
extern const IID IID_IBaseFilter;
extern const IID IID_IEnumPins;
extern const IID IID_IPin;
extern const IID IID_IEnumMediaTypes;
extern const IID IID_IMemInputPin;
extern const IID IID_IMemAllocator;
extern const IID IID_IMediaSample;
// A different identifier from IID_IMediaSample: a QueryInterface that offers both has to test for
// both.
extern const IID IID_IMediaSample2;
extern const IID IID_IMediaSeeking;
extern const IID IID_IQualityControl;
extern const IID IID_IAMFilterMiscFlags;
extern const IID IID_IReferenceClock;
extern const IID IID_IFilterGraph;
extern const IID IID_IEnumFilters;
extern const IID IID_IMediaEventSink;
extern const IID IID_IFileSourceFilter;
extern const IID IID_IAMovieSetup;
extern const IID IID_IFilterMapper;
extern const IID IID_IFilterMapper2;
extern const IID IID_IEnumRegFilters;

// Classes and categories
extern const CLSID CLSID_MemoryAllocator;
extern const CLSID CLSID_FilterMapper;
extern const CLSID CLSID_FilterMapper2;
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_FilterGraphNoThread;
extern const CLSID CLSID_SystemClock;
extern const CLSID CLSID_AsyncReader;
// This and the next two name categories, which group registered filters for enumeration, though
// they have the same type as the creatable classes.
extern const CLSID CLSID_LegacyAmFilterCategory;
extern const CLSID CLSID_AudioRendererCategory;
extern const CLSID CLSID_ActiveMovieCategories;
extern const CLSID CLSID_SystemDeviceEnum;

// Media types, subtypes and format types
#define MEDIATYPE_NULL GUID_NULL
// A DirectShow media type combines a major type such as this one, a subtype (MEDIASUBTYPE_) and a
// format type (FORMAT_).
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
#define MEDIASUBTYPE_NULL GUID_NULL
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_MPEG1Packet;
extern const GUID MEDIASUBTYPE_MPEG1Payload;
extern const GUID MEDIASUBTYPE_MPEG1AudioPayload;
extern const GUID MEDIASUBTYPE_MPEG1System;
extern const GUID MEDIASUBTYPE_MPEG1Audio;
extern const GUID MEDIASUBTYPE_WAVE;
// Not an alias of GUID_NULL: its value is nonzero, so a test against GUID_NULL does not match it.
extern const GUID FORMAT_None;
// Marks a format block that holds a WAVEFORMATEX.
extern const GUID FORMAT_WaveFormatEx;
extern const GUID FORMAT_MPEGStreams;

// Seeking time formats
extern const GUID TIME_FORMAT_NONE;
extern const GUID TIME_FORMAT_FRAME;
extern const GUID TIME_FORMAT_BYTE;
extern const GUID TIME_FORMAT_SAMPLE;
extern const GUID TIME_FORMAT_FIELD;
// Counts in units of 100 nanoseconds, so one second is 10,000,000.
extern const GUID TIME_FORMAT_MEDIA_TIME;
