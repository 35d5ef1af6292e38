"""A heater in bare form
=====================

A one-input system in bare form: a heater's power from the room
temperature.  Each rule has one antecedent callable (no tuple), and the
controller is called with the temperature itself."""

import numpy as np

import cQuorinLogic as q

power = np.linspace(0.0, 100.0, 201)  # percent
heater = q.Controller(power, q.Centroid)
heater.AddRule((q.DecreasingRamp(14.0, 18.0), q.IncreasingRamp(50.0, 100.0)))  # cold -> high
heater.AddRule((q.Triangle(16.0, 19.0, 22.0), q.Triangle(20.0, 40.0, 60.0)))  # mild -> medium
heater.AddRule((q.IncreasingRamp(20.0, 24.0), q.DecreasingRamp(0.0, 30.0)))  # warm -> low

if __name__ == "__main__":
    for temperature in [12.0, 16.5, 19.0, 21.0, 25.0]:
        # A float input is wrapped in a one-element array for each antecedent.
        print(f"{temperature:5.1f} C -> heater at {heater(temperature):5.1f} %")
