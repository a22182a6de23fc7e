#pragma once

#include <array>
#include <optional>

// The onboarding's pages, in the order the flow shows them. The raw values
// are what the views see.
enum class OnboardingStep {
    welcome = 0,
    signIn = 1,
    photos = 2,
    fullDiskAccess = 3,
    browserProfiles = 4,
};

namespace OnboardingSteps {

inline constexpr std::array allCases{OnboardingStep::welcome, OnboardingStep::signIn, OnboardingStep::photos,
                                     OnboardingStep::fullDiskAccess, OnboardingStep::browserProfiles};

constexpr int rawValue(OnboardingStep step)
{
    return static_cast<int>(step);
}

// None outside 0 to 4.
constexpr std::optional<OnboardingStep> fromRawValue(int raw)
{
    if (raw < rawValue(allCases.front()) || raw > rawValue(allCases.back()))
        return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

} // namespace OnboardingSteps
