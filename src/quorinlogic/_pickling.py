"""Pickling of cQuorinLogic's own objects, registered with copyreg when
quorinlogic is imported (the module itself keeps its fields private).

A Controller is rebuilt from its OutputRange, its Deffuzification and its
rules, each rule added again with its consequent array as it was stored, so
that it gives the same bits after the trip.  Sets are rebuilt from their
parameters, a MembershipFunction from its function (which must pickle).
Only the exact types are registered: a subclass decides for itself.
"""

import copyreg

import cQuorinLogic as _q

from ._library import native as _native


def _consequent(array):
    return lambda output_range: array


def _rebuild_controller(output_range, deffuzification, rules):
    c = _q.Controller(output_range, deffuzification)
    for antecedents, consequent in rules:
        c.AddRule((antecedents, _consequent(consequent)))
    return c


def _reduce_controller(c):
    output_range, rules, deffuzification = _native.object_state(c)
    if rules is None:
        raise TypeError("cannot pickle a Controller that was never initialised")
    return _rebuild_controller, (output_range, deffuzification, list(rules))


def _reduce_set(kind):
    def reduce(s):
        return kind, _native.object_state(s)
    return reduce


def _reduce_membership_function(mf):
    vectorized = _native.object_state(mf)
    if vectorized is None:
        raise TypeError("cannot pickle a MembershipFunction that was never initialised")
    return _q.MembershipFunction, (vectorized.pyfunc,)


def register():
    # The module's own types, as the library holds them: not the names,
    # which users can rebind.
    copyreg.pickle(_native.controller_type, _reduce_controller)
    for kind in (_native.triangle_type, _native.decreasing_ramp_type, _native.increasing_ramp_type):
        copyreg.pickle(kind, _reduce_set(kind))
    copyreg.pickle(_native.membership_function_type, _reduce_membership_function)
