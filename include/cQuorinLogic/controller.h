/*
 * cQuorinLogic: the Controller's native interface.
 *
 * A Controller instance starts with a pointer to its type's operation table.
 * The module calls EvaluateRule and EvaluateAll through the pointer stored in
 * the instance, never directly, so a native subtype can replace entries:
 *
 *   1. Import cQuorinLogic and take its Controller type as your tp_base.
 *   2. In your tp_new, call the base's tp_new (which sets `ops` to the
 *      Controller table), copy that table once into a static
 *      QLControllerOps of your own, replace the entries you want, and store
 *      its address in the new instance's `ops`.  Keep the copied entries to
 *      delegate to the built-in behaviour.
 *
 * Every entry returns a new reference, or NULL with an exception set.  The
 * AddRule and EvaluateRule entries do not check their tuple argument: pass a
 * tuple or None.
 */
#ifndef CQUORINLOGIC_CONTROLLER_H
#define CQUORINLOGIC_CONTROLLER_H

#include <Python.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QLControllerObject;

typedef struct QLControllerOps {
  /* Stores the rule (antecedents, OutputFunction(OutputRange)); when
   * skip_dispatch is zero, an AddRule defined by an interpreter subclass is
   * called instead.  Returns None. */
  PyObject *(*AddRule)(struct QLControllerObject *self, PyObject *InRule, int skip_dispatch);
  /* Evaluates one rule: a 2-tuple (firing strength, clipped consequent). */
  PyObject *(*EvaluateRule)(struct QLControllerObject *self, PyObject *Rule, PyObject *InputVariables);
  /* Evaluates every rule and returns the aggregated membership array. */
  PyObject *(*EvaluateAll)(struct QLControllerObject *self, PyObject *InputVariables);
} QLControllerOps;

typedef struct QLControllerObject {
  PyObject_HEAD
  QLControllerOps *ops;
  PyObject *Rules;           /* list of (antecedents, consequent array), or None */
  PyObject *OutputRange;     /* the caller's float64 array, or None */
  PyObject *Deffuzification; /* any object; called as (aggregated, OutputRange) */
} QLControllerObject;

#ifdef __cplusplus
}
#endif

#endif /* CQUORINLOGIC_CONTROLLER_H */
