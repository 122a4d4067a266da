#pragma once
// Texts of the ECR's result bytes.
#include <string>

namespace cuErrors {

// 8-bit text of an ECR result byte; "Неизвестная ошибка ККМ" for a code the
// table does not hold.
std::string GetEcrErrorText(int code);

}  // namespace cuErrors
