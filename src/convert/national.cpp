// placeholder until the national tables land
