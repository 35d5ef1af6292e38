"""Gaussian sets through MembershipFunction
========================================

A custom membership function: any scalar callable becomes one through
MembershipFunction (evaluated element by element with np.vectorize).  Here
Gaussian sets for the inputs of the tipping system."""

import math

import numpy as np

import cQuorinLogic as q


def gaussian(mean, sigma):
    return q.MembershipFunction(lambda x: math.exp(-0.5 * ((x - mean) / sigma) ** 2))


poor, average, good = gaussian(0.0, 2.0), gaussian(5.0, 1.5), gaussian(10.0, 2.0)
tip = np.linspace(0.0, 25.0, 101)
controller = q.Controller(tip, q.Centroid)
controller.AddRule(((poor, poor), q.DecreasingRamp(0.0, 13.0)))
controller.AddRule(((average, average), q.Triangle(0.0, 13.0, 25.0)))
controller.AddRule(((good, good), q.IncreasingRamp(13.0, 25.0)))

if __name__ == "__main__":
    print("degrees of 'average' at 3, 5, 7:", np.round(average(np.array([3.0, 5.0, 7.0])), 4))
    for service, food in [(1.0, 2.0), (5.0, 5.0), (9.0, 8.0)]:
        print(f"service {service}, food {food} -> tip {controller((service, food)):.2f} %")
