// placeholder until the module file code lands
