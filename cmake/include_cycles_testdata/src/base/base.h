// The sink every folder may include.
