/*
 * Plain C strings that an operation passes to fail or fail_status, from where add_traceback hands
 * them to PyCode_NewEmpty as the function name of the traceback entry.
 */
#pragma once
// The qualified names of the module's operations, all in one place: they
// name traceback entries.
namespace ql::qualname {

// The only name without a dotted path: an entry made with it reads "in init cQuorinLogic".
inline constexpr char module_init[] = "init cQuorinLogic";

// The compiler does not tie these texts to the Python classes and methods, so a rename there must
// be repeated here by hand or tracebacks keep the old name.
inline constexpr char controller_init[] = "cQuorinLogic.Controller.__init__";
inline constexpr char controller_call[] = "cQuorinLogic.Controller.__call__";
inline constexpr char add_rule[] = "cQuorinLogic.Controller.AddRule";
inline constexpr char evaluate_rule[] = "cQuorinLogic.Controller.EvaluateRule";
inline constexpr char evaluate_all[] = "cQuorinLogic.Controller.EvaluateAll";

inline constexpr char membership_init[] = "cQuorinLogic.MembershipFunction.__init__";
inline constexpr char membership_call[] = "cQuorinLogic.MembershipFunction.__call__";
inline constexpr char decreasing_init[] = "cQuorinLogic.DecreasingRamp.__init__";
inline constexpr char decreasing_call[] = "cQuorinLogic.DecreasingRamp.__call__";
inline constexpr char increasing_init[] = "cQuorinLogic.IncreasingRamp.__init__";
inline constexpr char increasing_call[] = "cQuorinLogic.IncreasingRamp.__call__";
inline constexpr char triangle_init[] = "cQuorinLogic.Triangle.__init__";
inline constexpr char triangle_call[] = "cQuorinLogic.Triangle.__call__";

// No class part from here on: the name follows the module directly.
inline constexpr char implication[] = "cQuorinLogic.MamdaniImplication";
inline constexpr char aglutination[] = "cQuorinLogic.MamdaniAglutination";

inline constexpr char centroid[] = "cQuorinLogic.Centroid";
inline constexpr char bisector[] = "cQuorinLogic.Bisector";
inline constexpr char smallest_of_maxima[] = "cQuorinLogic.SmallestOfMaxima";

}  // namespace ql::qualname
