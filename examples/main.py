"""The main job: for now, a smoke run of the module frame."""
import murtaven as m

print("murtaven on QuantLib", m.cvar.__version__)
print(m.IdentityMatrix(2))
