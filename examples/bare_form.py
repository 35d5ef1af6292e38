"""A heater in bare form
=====================

A one-input system in bare form: a heater's power from the room
temperature.  Each rule has one antecedent callable (no tuple), and the
controller is called with the temperature itself.  Drawing needs
matplotlib (``pip install ".[plot]"``).
"""

# %%
# Three rules: cold, mild and warm rooms
# --------------------------------------
import matplotlib.pyplot as plt
import numpy as np

import cQuorinLogic as q
import quorinlogic

COLD, MILD, WARM = (q.DecreasingRamp(14.0, 18.0), q.Triangle(16.0, 19.0, 22.0),
                    q.IncreasingRamp(20.0, 24.0))
HIGH, MEDIUM, LOW = (q.IncreasingRamp(50.0, 100.0), q.Triangle(20.0, 40.0, 60.0),
                     q.DecreasingRamp(0.0, 30.0))
power = np.linspace(0.0, 100.0, 201)  # percent
heater = q.Controller(power, q.Centroid)
heater.AddRule((COLD, HIGH))
heater.AddRule((MILD, MEDIUM))
heater.AddRule((WARM, LOW))

for temperature in [12.0, 16.5, 19.0, 21.0, 25.0]:
    # A float input is wrapped in a one-element array for each antecedent.
    print(f"{temperature:5.1f} C -> heater at {heater(temperature):5.1f} %")

# %%
# The sets, and the power over every temperature
# ----------------------------------------------
# ``quorinlogic.evaluate`` takes a bare-form controller's inputs as one
# column.
rooms = np.linspace(10.0, 28.0, 361)
fig, axes = plt.subplots(1, 3, figsize=(12, 3.2), layout="constrained")
for name, mf in [("cold", COLD), ("mild", MILD), ("warm", WARM)]:
    axes[0].plot(rooms, mf(rooms), label=name)
axes[0].set(title="room temperature (C)")
for name, mf in [("high", HIGH), ("medium", MEDIUM), ("low", LOW)]:
    axes[1].plot(power, mf(power), label=name)
axes[1].set(title="heater power (%)")
for ax in axes[:2]:
    ax.legend()
axes[2].plot(rooms, quorinlogic.evaluate(heater, rooms))
axes[2].set(xlabel="room temperature (C)", ylabel="heater power (%)",
            title="the controller")
plt.show()
# sphinx_gallery_thumbnail_number = 1
