// The media type of an audio stream described by a WAVEFORMATEX.
#pragma once

#include "platform/windows_api.h"

// Fills pmt: major type audio, the subtype of the format tag (the FOURCC form
// {0000xxxx-0000-0010-8000-00AA00389B71}, or the SubFormat of a WAVE_FORMAT_EXTENSIBLE block),
// format type FORMAT_WaveFormatEx, fixed-size samples of nBlockAlign bytes, no temporal compression and
// no format object (a format object pmt held is released). With bSetFormat the block is copied into
// new memory that pmt then owns (18 bytes for PCM, 18 + cbSize otherwise), replacing and freeing pmt's
// old block; without it pmt's format block is left as it is (the caller has placed pwfx there).
// pmt must be a valid media type (a CMediaType, or a zeroed record). E_OUTOFMEMORY leaves pmt unchanged.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);
