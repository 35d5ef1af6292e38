"""Gaussian sets through MembershipFunction
========================================

A custom membership function: any scalar callable becomes one through
``MembershipFunction`` (evaluated element by element with
``np.vectorize``).  Here Gaussian sets for the inputs of the tipping
system.  Drawing needs matplotlib (``pip install ".[plot]"``).
"""

# %%
# The sets and the rules
# ----------------------
import math

import matplotlib.pyplot as plt
import numpy as np

import cQuorinLogic as q
import quorinlogic


def gaussian(mean, sigma):
    return q.MembershipFunction(lambda x: math.exp(-0.5 * ((x - mean) / sigma) ** 2))


poor, average, good = gaussian(0.0, 2.0), gaussian(5.0, 1.5), gaussian(10.0, 2.0)
tip = np.linspace(0.0, 25.0, 101)
controller = q.Controller(tip, q.Centroid)
controller.AddRule(((poor, poor), q.DecreasingRamp(0.0, 13.0)))
controller.AddRule(((average, average), q.Triangle(0.0, 13.0, 25.0)))
controller.AddRule(((good, good), q.IncreasingRamp(13.0, 25.0)))

print("degrees of 'average' at 3, 5, 7:",
      np.round(average(np.array([3.0, 5.0, 7.0])), 4))
for service, food in [(1.0, 2.0), (5.0, 5.0), (9.0, 8.0)]:
    print(f"service {service}, food {food} -> tip {controller((service, food)):.2f} %")

# %%
# The sets and the surface
# ------------------------
# A controller with a Python set is evaluated row by row: each degree
# comes from calling the set.  The grid has 21 x 21 inputs.
quality = np.linspace(0.0, 10.0, 201)
points = np.linspace(0.0, 10.0, 21)
fig = plt.figure(figsize=(12, 4), layout="constrained")
ax = fig.add_subplot(1, 2, 1)
for name, mf in [("poor", poor), ("average", average), ("good", good)]:
    ax.plot(quality, mf(quality), label=name)
ax.set(title="service and food: Gaussian sets")
ax.legend()
ax = fig.add_subplot(1, 2, 2, projection="3d")
service, food = np.meshgrid(points, points)
ax.plot_surface(service, food, quorinlogic.surface(controller, points, points),
                cmap="viridis")
ax.set(xlabel="service", ylabel="food", zlabel="tip (%)")
plt.show()
