#pragma once

#include "transfer/TableLines.h"

// The never-keep rules, as the table keeps them. A rule decides what is
// deleted on arrival, so one from a file must be in the very form the
// privacy page would have stored: an empty or odd site would match far
// more than the person ever excluded.
class RuleLines : public TableLines
{
public:
    RuleLines();

    QString problem(const QJsonObject &line) const override;
};
