/*
 * Accepts text whose every character is a name character or in the tolerated original.
 */
#include "NameValidator.h"

#include "RelayName.h"

namespace kdt {

QValidator::State TNameValidator::validate(QString& input, int&) const {
  for (QChar c : input) {
    if (!IsNameCharacter(c.unicode()) && !tolerated_.contains(c)) return Invalid;
  }
  return Acceptable;
}

}  // namespace kdt
