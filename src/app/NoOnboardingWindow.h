#pragma once

#include "OnboardingPresenter.h"

// This build has no onboarding window yet: a request to show it is noted in
// the debug log and nothing opens. Sign-in works from the popover meanwhile.
class NoOnboardingWindow : public OnboardingPresenter
{
public:
    void show() override;
};
