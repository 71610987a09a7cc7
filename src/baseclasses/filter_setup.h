// A filter's entry with the filter mapper, written from its setup data.
#pragma once

#include "baseclasses/setup_data.h"
#include "platform/windows_api.h"

// Has the mapper replace (bRegister) or remove the entry that pSetup describes, in the mapper's default
// category. A mapper answer of HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) counts as S_OK: an entry that
// isn't there is as good as removed.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pSetup, IFilterMapper2* pMapper, BOOL bRegister);
