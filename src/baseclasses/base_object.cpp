/*
 * Keeps one atomic count for the module, raised on construction and lowered on destruction.
 */
#include "baseclasses/base_object.h"

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(LPCWSTR pName) : m_pName(pName) { m_cObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { m_cObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return m_cObjects.load(); }
