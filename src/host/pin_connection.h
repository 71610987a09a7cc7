// Connecting and disconnecting pins the way a filter graph does it, for hosts with or without a graph.
#pragma once

#include "platform/windows_api.h"

namespace quorvel::host {

// Connects pOut (an output pin) to pIn: checks the directions and that both are free, then lets the
// output pin negotiate (pmt null or partial: the pins' own types decide). On success pIn reports pOut as
// its peer.
HRESULT ConnectPins(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt);

// Disconnects every connected pin of the filter at both ends.
void DisconnectFilter(IBaseFilter* pFilter);

// The first pin of the filter in the given direction, with a reference; null when there is none.
IPin* FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION dir);

}  // namespace quorvel::host
