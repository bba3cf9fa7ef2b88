import zel

zel.register()
