#include "providers/dialect.h"

namespace vellora {

const Dialect& dialect_for(ApiKind kind) {
  switch (kind) {
    case ApiKind::kAnthropic:
      return anthropic_dialect();
    case ApiKind::kGemini:
      return gemini_dialect();
    case ApiKind::kAzure:
      return azure_dialect();
    case ApiKind::kOpenAi:
      break;
  }
  return openai_dialect();
}

}  // namespace vellora
