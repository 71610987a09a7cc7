#include "platform/native/base/error_detail.h"

namespace {

struct ErrorDetail {
  DWORD dwError = ERROR_SUCCESS;
  std::string text;
};

thread_local ErrorDetail t_detail;

}  // namespace

void SetErrorDetail(DWORD dwError, const std::string& detail) {
  t_detail.dwError = dwError;
  t_detail.text = detail;
}

void ClearErrorDetail() {
  t_detail.dwError = ERROR_SUCCESS;
  t_detail.text.clear();
}

std::string GetErrorDetail(DWORD dwError) {
  if (dwError == ERROR_SUCCESS || t_detail.dwError != dwError) return {};
  return t_detail.text;
}
