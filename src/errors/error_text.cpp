// The description table of the generic error codes.
#include "errors/error_text.h"

namespace xbr {

namespace {

// Turns an error code into its Spanish text by scanning a constant table until a code matches. One
// table serves both the codes an error object carries and fatal ones such as 9998. The result
// points to a string literal, so callers neither free it nor write to it.
struct Entry {
  u32 code;
  // A hex escape swallows every hex digit that follows it, so a text with a letter a to f right
  // after an escaped byte needs its literal split there.
  const char* text;
};

// Windows-1252 bytes: \xE9 e acute, \xF3 o acute, \xE1 a acute, \xED i acute.
constexpr Entry kTexts[] = {
    {1, "Error de argumento"},
    {2, "Error de rango"},
    {3, "Desbordamiento en cadena de caracteres"},
    {4, "Desbordamiento num\xE9rico"},
    {5, "Divisi\xF3n por cero"},
    {6, "Error num\xE9rico"},
    {7, "Error de sintaxis"},
    {8, "Operaci\xF3n demasiado compleja"},
    {11, "Poca memoria"},
    {12, "Funci\xF3n no definida"},
    {13, "No existe el m\xE9todo"},
    {14, "No existe la variable"},
    {15, "No existe el alias"},
    {16, "No existe la variable de instancia"},
    {17, "Alias con caracteres no v\xE1lidos"},
    {18, "Alias actualmente en uso"},
    {20, "Error de creaci\xF3n"},
    {21, "Error de apertura"},
    {22, "Error de cierre"},
    {23, "Error de lectura"},
    {24, "Error de escritura"},
    {25, "Error de impresi\xF3n"},
    {30, "Operaci\xF3n no soportada"},
    {31, "L\xEDmite excedido"},
    {32, "Se detect\xF3 corrupci\xF3n"},
    {33, "Error de tipo de datos"},
    {34, "Error de anchura de datos"},
    {35, "Area de trabajo no usada"},
    {36, "Area de trabajo no indexada"},
    {37, "Se requiere uso exclusivo"},
    {38, "Se requiere bloqueo"},
    {39, "Escritura no autorizada"},
    {40, "Fallo en el bloqueo de adici\xF3n"},
    {41, "Fallo en bloqueo"},
    {667, "Fallo en la pila de evaluaci\xF3n"},
    {668, "Fallo en la pila de evaluaci\xF3n"},
    {669, "Fallo en la pila de evaluaci\xF3n"},
    {9997, "Fallo en la recuperaci\xF3n de un error"},
    {9998, "Error no recuperable"},
};

}  // namespace

const char* error_text(u32 code) {
  for (const Entry& e : kTexts)
    if (e.code == code) return e.text;
  // A code with no row ends here, so the result is never null or empty: 19, for example, gives
  // this text.
  return "Error interno";
}

}  // namespace xbr
