// Italian texts of the page.
window.MelvokI18n.add('it', {
  "Link this computer to your phone": "Collega questo computer al tuo telefono",
  "Open Melvok on your phone.": "Apri Melvok sul tuo telefono.",
  "Go to Settings, then Linked devices.": "Vai su Impostazioni, poi su Dispositivi collegati.",
  "Scan the code that appears here and enter the six digits.": "Scansiona il codice che appare qui e inserisci le sei cifre.",
  "Getting a code…": "Richiesta del codice…",
  "Linking is not available yet on this computer.": "Il collegamento non è ancora disponibile su questo computer.",
  "Could not reach the backend.": "Impossibile raggiungere il backend.",
  "A phone is waiting for your chats": "Un telefono è in attesa delle tue chat",
  "Settings": "Impostazioni",
  "Language": "Lingua",
  "System language": "Lingua del sistema",
  "Theme": "Tema",
  "Same as the system": "Come il sistema",
  "Light": "Chiaro",
  "Dark": "Scuro",
  "Text size": "Dimensione del testo",
  "Show when I am typing": "Mostra quando sto scrivendo",
  "Show link previews": "Mostra le anteprime dei link",
  "Close": "Chiudi",
  "Invitations to groups open on your phone.": "Gli inviti ai gruppi si aprono sul tuo telefono.",
  "Contact links open once this computer is linked.": "I link dei contatti si apriranno una volta collegato questo computer."
});
