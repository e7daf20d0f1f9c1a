// Symbol export for the automation runtime, and the one export a component
// library makes (its factory). Everything else is hidden by default.
#pragma once

#if defined(_WIN32)
#if defined(KESTRA_AUTOMATION_BUILDING)
#define KESTRA_AUTOMATION_EXPORT __declspec(dllexport)
#else
#define KESTRA_AUTOMATION_EXPORT __declspec(dllimport)
#endif
#define KESTRA_COMPONENT_EXPORT __declspec(dllexport)
#else
#define KESTRA_AUTOMATION_EXPORT __attribute__((visibility("default")))
#define KESTRA_COMPONENT_EXPORT __attribute__((visibility("default")))
#endif
