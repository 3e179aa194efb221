#pragma once
// The engine's shared-pointer names over the standard library's.
#include <memory>

template <typename T>
using TSharedPtr = std::shared_ptr<T>;
template <typename T>
using TSharedRef = std::shared_ptr<T>;
template <typename T>
using TWeakPtr = std::weak_ptr<T>;

template <typename T, typename... ArgTypes>
TSharedRef<T> MakeShared(ArgTypes&&... Args)
{
    return std::make_shared<T>(std::forward<ArgTypes>(Args)...);
}
