#pragma once

// Opens the onboarding window, or brings an open one forward. The delegate
// calls it after launch when onboarding was never completed, and the
// settings screen's "Manage browser profiles" link calls it.
class OnboardingPresenter
{
public:
    virtual ~OnboardingPresenter() = default;
    virtual void show() = 0;
};
