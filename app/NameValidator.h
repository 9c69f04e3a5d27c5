// The unit's code page in the window's edits: an edit that takes only what
// the rule for names allows (RelayName.h).
#pragma once

#include <QString>
#include <QValidator>

namespace kdt {

// Lets an edit take only characters that a name may hold. A name that the
// unit reports may hold others (a control character, say): those of the
// text an edit began with are tolerated, so that such a name can still be
// edited, and sent back byte for byte.
class TNameValidator : public QValidator {
 public:
  using QValidator::QValidator;
  void Tolerate(const QString& original) { tolerated_ = original; }
  State validate(QString& input, int& pos) const override;

 private:
  QString tolerated_;
};

}  // namespace kdt
